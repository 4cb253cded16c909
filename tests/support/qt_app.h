// The one Qt application object a test program needs for sockets, timers and event loops: made
// on first use and kept for the program's life, whichever test asks first.
#pragma once

#include <QCoreApplication>

namespace ob::test {

inline void EnsureQtApp() {
  static int argc = 1;
  static char name[] = "orderbridge_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

}  // namespace ob::test
