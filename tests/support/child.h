// Runs a piece of a test in a child process, so that a call which blocks
// fails the test instead of hanging it.
#ifndef TREL_TESTS_SUPPORT_CHILD_H
#define TREL_TESTS_SUPPORT_CHILD_H

#include <functional>

namespace trel_test {

// Runs `body` in a forked child that SIGALRM ends after `seconds`. The
// child's exit code (body's result, 0 to 255), or -1 when it did not exit.
int inChild(const std::function<int()>& body, unsigned seconds = 5);

}  // namespace trel_test

#endif
