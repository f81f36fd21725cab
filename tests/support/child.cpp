#include "support/child.h"

#include <sys/wait.h>
#include <unistd.h>

namespace trel_test {

int inChild(const std::function<int()>& body, unsigned seconds) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace trel_test
