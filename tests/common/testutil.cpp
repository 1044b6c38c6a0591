#include "common/testutil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vorlex::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlex-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only entries do not stop root, and a test may leave some behind.
  std::filesystem::remove_all(FPath, ec);
}

int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
      rc = 98;
    }
    _exit(rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProcess::ChildProcess(const std::function<int()>& body) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  FPid = fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    close(toChild[1]);
    close(fromChild[0]);
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
      rc = 98;
    }
    unsigned char value = static_cast<unsigned char>(rc);
    if (write(fromChild[1], &value, 1) != 1) _exit(97);
    char go;
    (void)!read(toChild[0], &go, 1);  // parent's Finish or exit
    _exit(0);
  }
  close(toChild[0]);
  close(fromChild[1]);
  FToChild = toChild[1];
  FFromChild = fromChild[0];
}

int ChildProcess::Ready() {
  if (!FReady) {
    unsigned char value = 0;
    FReadyValue = read(FFromChild, &value, 1) == 1 ? value : -1;
    FReady = true;
  }
  return FReadyValue;
}

int ChildProcess::Finish() {
  if (FPid <= 0) return -1;
  Ready();
  char go = 1;
  (void)!write(FToChild, &go, 1);
  close(FToChild);
  close(FFromChild);
  int status = 0;
  waitpid(FPid, &status, 0);
  FPid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProcess::~ChildProcess() {
  if (FPid > 0) Finish();
}

}  // namespace vorlex::test
