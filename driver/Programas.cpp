#include "driver/Programas.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

bool EsEjecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The executable entry of dir (a disk path; empty for the working directory)
// whose name is Nombre in any letter case.
std::string BuscarEn(const std::string& dir, std::string_view Nombre) {
  const std::string prefix = dir.empty() ? std::string() : (dir.back() == '/' ? dir : dir + "/");
  const std::string exact = prefix + os::Cp1252ToUtf8(Nombre);
  if (EsEjecutable(exact)) return exact;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end;
  std::string best;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (os::Cp1252ToUtf8(os::Utf8ToCp1252(name)) != name) continue;  // no Windows-1252 spelling
    if (!os::SameName(os::Utf8ToCp1252(name), Nombre) || !EsEjecutable(prefix + name)) continue;
    if (best.empty() || name < best) best = name;
  }
  return best.empty() ? std::string() : prefix + best;
}

}  // namespace

std::string BuscarPrograma(std::string_view Nombre) {
  if (Nombre.empty() || Nombre.find_first_of("/\\") != std::string_view::npos) return std::string();
  std::string found = BuscarEn(std::string(), Nombre);
  if (!found.empty()) return found;
  const char* path = std::getenv("PATH");
  if (!path) return std::string();
  std::string_view rest = path;
  for (;;) {
    const size_t colon = rest.find(':');
    // An empty entry of PATH stands for the working directory.
    found = BuscarEn(std::string(rest.substr(0, colon)), Nombre);
    if (!found.empty() || colon == std::string_view::npos) return found;
    rest.remove_prefix(colon + 1);
  }
}

bool EjecutarPrograma(std::string_view Nombre, std::string_view Parametro) {
  const std::string program = BuscarPrograma(Nombre);
  if (program.empty()) return false;
  // Everything the new processes need is ready before the fork: between
  // fork and exec only async-signal-safe calls are made.
  std::string arg0 = program, arg1 = os::Cp1252ToUtf8(Parametro);
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  // The program is started by an intermediate process that exits at once, so
  // it belongs to the system and nothing here has to wait for it. Files of
  // this process are opened close-on-exec and do not reach it.
  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    const pid_t program_pid = ::fork();
    if (program_pid == 0) {
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::_exit(program_pid < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vorlex
