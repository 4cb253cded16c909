// The Taobao/Tmall routines, added to the routine table by name.
#pragma once

#include "download/routines.h"

namespace ob::taobao {

void AddTaobaoRoutines(RoutineTable& table);

}  // namespace ob::taobao
