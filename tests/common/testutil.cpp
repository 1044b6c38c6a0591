/*
 * Creates scratch directories with mkdtemp and runs code in forked children. RunInChild waits for
 * the child's exit status. ChildProcess keeps the child alive after its body through a pair of
 * pipes until the test calls Finish. RunProgram execs a program, feeds its standard input and
 * drains its output and error with poll. Besides the body's own result, a child can exit with
 * fixed codes: 98 when the body threw, 97 when the result byte could not be sent, 126 when
 * redirecting failed and 127 when exec failed.
 */
#include "common/testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vorlex::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlex-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, which is why the pattern is a writable string.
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
    // _exit skips atexit handlers and stdio flushing, so the child never runs the parent's test
    // teardown.
    _exit(rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives -1.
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
    // Only the low byte crosses the pipe, so a body returning 256 is seen as 0.
    unsigned char value = static_cast<unsigned char>(rc);
    if (write(fromChild[1], &value, 1) != 1) _exit(97);
    char go;
    (void)!read(toChild[0], &go, 1);  // parent's Finish or exit
    _exit(0);
  }
  // Each side closes the pipe ends it does not use, so a read sees end of file once the other side
  // closes or exits.
  close(toChild[0]);
  close(fromChild[1]);
  FToChild = toChild[1];
  FFromChild = fromChild[0];
}

int ChildProcess::Ready() {
  if (!FReady) {
    unsigned char value = 0;
    // The result is cached, so Finish and repeated calls do not read again. It is -1 when the
    // child closed the pipe without sending.
    FReadyValue = read(FFromChild, &value, 1) == 1 ? value : -1;
    FReady = true;
  }
  return FReadyValue;
}

int ChildProcess::Finish() {
  // FPid is set to -1 at the end, so a second Finish or the destructor does nothing more.
  if (FPid <= 0) return -1;
  // Reading the result first means the child is past its body before it is let go.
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

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input) {
  // A program that stops reading its input must not take the test along.
  std::signal(SIGPIPE, SIG_IGN);
  // Everything the child needs is ready before the fork: after it, only
  // calls that are safe in the child of a threaded process.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these pipes out of programs that other threads start at the same time; dup2
  // gives the child copies without that flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Non-blocking, so a large input never stalls the loop while the program waits for its output to
  // be drained.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  ProgramRun run;
  size_t written = 0;
  int toChild = in[1];
  // With no input the program sees end of file at once.
  if (input.empty()) {
    close(toChild);
    toChild = -1;
  }
  int fromOut = out[0], fromErr = err[0];
  while (fromOut >= 0 || fromErr >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    for (int fd : {fromOut, fromErr}) {
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    }
    if (toChild >= 0) fds[n++] = {toChild, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == toChild) {
        const ssize_t w = write(toChild, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Any other write error ends the input as if all of it had been sent. Since SIGPIPE is
        // ignored, a reader that closed shows up here as an error.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written >= input.size()) {
          close(toChild);
          toChild = -1;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      if (r > 0) {
        (fds[i].fd == fromOut ? run.Out : run.Err).append(buffer, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of file or a hard error closes that stream; the loop ends when both output streams
        // are closed.
        close(fds[i].fd);
        (fds[i].fd == fromOut ? fromOut : fromErr) = -1;
      }
    }
  }
  if (toChild >= 0) close(toChild);
  int status = 0;
  // Retried only when interrupted by a signal.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace vorlex::test
