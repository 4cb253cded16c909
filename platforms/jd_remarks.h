// The seller's remark on a JD order: one statement for the order download's batch.
#pragma once

#include <string>
#include <string_view>

#include "download/download_context.h"

namespace ob::platforms {

// A Unix time text of 10 characters (seconds) or 13 (milliseconds, cut to 10) as
// "yyyy-MM-dd HH:mm:ss", read without a zone shift; "" for any other length or a text that
// is not digits.
std::string JdUnixText(std::string_view text);

// The INSERT or UPDATE of sJD_VenderRemark for the order, or "" when there is nothing to
// write (errors are logged; the order download goes on).
std::string QueryJdSellerRemark(DownloadContext& ctx, std::string_view order_id);

}  // namespace ob::platforms
