// The journal of a run: notes on how to undo the unit at work, the units
// finished, and the undo of an unfinished unit at the next run.
#include "driver/Diario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/UnitRovalenti4.h"

namespace vorlex {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCabecera = "ROVALENTI-DIARIO 1";
constexpr const char* kArchivo = "diario.txt";
constexpr const char* kTemporal = "diario.tmp";
constexpr const char* kImagenes = "imagenes";

// Fields are tab-separated; a tab, a line end or a backslash inside one is
// escaped.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : (c == 'n' ? '\n' : c);
  }
  return out;
}

std::vector<std::string> Campos(const std::string& line) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, '\t')) out.push_back(Unescape(part));
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

std::string Linea(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + Escape(f);
  return line;
}

bool Existe(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Padre(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

int Errno() { return errno ? errno : EIO; }

// The tool's messages are Windows-1252; these are written in UTF-8, with
// the paths on disk in them.
[[noreturn]] void Fallo(const std::string& utf8) { throw ErrorHandles(os::Utf8ToCp1252(utf8)); }

int EscribirTodo(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Copies a file with its permissions and times; the target is replaced.
int Copiar(const std::string& from, const std::string& to, bool durable) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) return Errno();
  struct stat st;
  if (::fstat(in, &st) != 0) {
    const int rc = Errno();
    ::close(in);
    return rc;
  }
  ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
  if (out < 0) {
    const int rc = Errno();
    ::close(in);
    return rc;
  }
  int rc = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = Errno();
      break;
    }
    if (n == 0) break;
    if ((rc = EscribirTodo(out, std::string(buffer.data(), static_cast<size_t>(n))))) break;
  }
  if (rc == 0 && ::fchmod(out, st.st_mode & 07777) != 0) rc = Errno();
  if (rc == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  if (rc == 0 && durable && ::fdatasync(out) != 0) rc = Errno();
  ::close(out);
  ::close(in);
  if (rc != 0) ::unlink(to.c_str());
  return rc;
}

void SincronizarDirectorio(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string Ahora() {
  char text[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

TDiario::TDiario(std::string instalacion, bool durable)
    : FInstalacion(std::move(instalacion)), FDir(FInstalacion + "/" + kDirectorioDiario), FDurable(durable) {}

TDiario::~TDiario() {
  if (FMirando) os::RemoveChangeWatcher({&TDiario::Watch, this});
  if (FLog >= 0) ::close(FLog);
}

// ---- the next run --------------------------------------------------------------------------------

TDiario::TPendiente TDiario::Recuperar(const std::string& identidad) {
  TPendiente pendiente;
  std::ifstream in(FDir + "/" + kArchivo, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kCabecera) {
    // Nothing, or a journal whose start was cut short: no unit had begun.
    std::error_code ec;
    fs::remove_all(FDir, ec);
    return pendiente;
  }
  pendiente.Habia = true;
  std::string identidadAnterior;
  std::vector<std::pair<std::string, TEstado>> hechas;
  std::vector<std::vector<std::string>> notas;
  while (std::getline(in, line)) {
    const std::vector<std::string> c = Campos(line);
    if (c.empty()) continue;
    if (c[0] == "inicio" && c.size() == 2) {
      pendiente.Inicio = c[1];
    } else if (c[0] == "identidad" && c.size() == 2) {
      identidadAnterior = c[1];
    } else if (c[0] == "respaldo" && c.size() == 2) {
      pendiente.Respaldo = c[1];
    } else if (c[0] == "hecho" && c.size() >= 2) {
      TEstado estado;
      for (size_t i = 2; i < c.size(); ++i) {
        const size_t eq = c[i].find('=');
        if (eq != std::string::npos) estado[c[i].substr(0, eq)] = c[i].substr(eq + 1);
      }
      hechas.emplace_back(c[1], std::move(estado));
    } else if (c[0] == "unidad" && c.size() == 2) {
      pendiente.Unidad = c[1];
      notas.clear();
    } else {
      notas.push_back(c);
    }
  }
  in.close();

  Deshacer(notas);
  pendiente.Deshecha = !pendiente.Unidad.empty();
  pendiente.Reanuda = identidadAnterior == identidad;
  if (pendiente.Reanuda) {
    FHechas = std::move(hechas);
    FInicio = pendiente.Inicio;
    FRespaldo = pendiente.Respaldo;
    pendiente.Hechas = static_cast<int>(FHechas.size());
  }
  FIdentidad = identidadAnterior;
  // The undone unit's notes go; what is kept is written again.
  std::error_code ec;
  fs::create_directories(FDir + "/" + kImagenes, ec);
  Reescribir();
  fs::remove_all(FDir + "/" + kImagenes, ec);
  return pendiente;
}

void TDiario::Deshacer(const std::vector<std::vector<std::string>>& notas) {
  auto fallo = [&](const std::string& what, const std::string& path, int err) {
    Fallo("No se pudo deshacer el paso interrumpido de la actualización anterior (" + what + " " +
                       path + ": " + std::strerror(err) + ").");
  };
  auto imagen = [&](const std::string& n) { return FDir + "/" + kImagenes + "/" + n; };
  for (auto it = notas.rbegin(); it != notas.rend(); ++it) {
    const std::vector<std::string>& c = *it;
    const std::string& kind = c[0];
    if (kind == "ren" && c.size() == 3) {
      const std::string& from = c[1];
      const std::string& to = c[2];
      if (!Existe(to) || Existe(from)) continue;
      if (::rename(to.c_str(), from.c_str()) == 0) continue;
      if (errno != EXDEV) fallo("renombrar", to, Errno());
      // Across file systems, as the rename itself went.
      if (int rc = Copiar(to, from, FDurable)) fallo("copiar", to, rc);
      ::unlink(to.c_str());
    } else if ((kind == "img" || kind == "lnk") && c.size() == 3) {
      const std::string source = imagen(c[1]);
      const std::string& path = c[2];
      if (!Existe(source)) continue;  // noted, but the change was never made
      if (kind == "lnk") {
        ::unlink(path.c_str());
        if (::link(source.c_str(), path.c_str()) == 0) continue;
      }
      if (int rc = Copiar(source, path, FDurable)) fallo("restaurar", path, rc);
    } else if (kind == "nuevo" && c.size() == 2) {
      struct stat st;
      if (::lstat(c[1].c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(c[1].c_str()) != 0)
        fallo("borrar", c[1], Errno());
    } else if (kind == "dir" && c.size() == 2) {
      ::rmdir(c[1].c_str());
    } else if (kind == "rmdir" && c.size() == 2) {
      ::mkdir(c[1].c_str(), 0777);
    } else if (kind == "modo" && c.size() == 3) {
      if (Existe(c[2])) ::chmod(c[2].c_str(), static_cast<mode_t>(std::stoul(c[1], nullptr, 8)));
    } else {
      Fallo("El diario de la actualización anterior está dañado: " + c[0]);
    }
  }
  if (FDurable && !notas.empty()) ::sync();
}

// ---- this run ------------------------------------------------------------------------------------

void TDiario::Empezar(const std::string& identidad, const std::string& respaldo) {
  if (FIdentidad != identidad) {
    // Another run: nothing of the one before is kept.
    FHechas.clear();
    FInicio.clear();
    FRespaldo.clear();
  }
  FIdentidad = identidad;
  if (FInicio.empty()) FInicio = Ahora();
  // The snapshot of the state before the update began is the one to keep.
  if (FRespaldo.empty()) FRespaldo = respaldo;
  std::error_code ec;
  fs::create_directories(FDir + "/" + kImagenes, ec);
  if (ec) Fallo("No se puede crear el diario de la actualización en " + FDir + " (" + ec.message() + ")");
  Reescribir();
  FActivo = true;
}

const TDiario::TEstado* TDiario::Hecha(const std::string& unidad) const {
  for (const auto& [name, estado] : FHechas)
    if (name == unidad) return &estado;
  return nullptr;
}

void TDiario::Comenzar(const std::string& unidad) {
  if (!FActivo) return;
  FUnidad = unidad;
  FArchivos.clear();
  FDirectorios.clear();
  FImagenes = 0;
  if (int rc = Anotar(Linea({"unidad", unidad})))
    Fallo("No se puede escribir el diario de la actualización en " + FDir + " (" + std::strerror(rc) + ")");
  if (os::AddChangeWatcher({&TDiario::Watch, this}) == 0) FMirando = true;
}

void TDiario::Terminar(const std::string& unidad, const TEstado& estado) {
  if (!FActivo) return;
  if (FMirando) os::RemoveChangeWatcher({&TDiario::Watch, this});
  FMirando = false;
  Sincronizar();
  FHechas.emplace_back(unidad, estado);
  Reescribir();
  std::error_code ec;
  fs::remove_all(FDir + "/" + kImagenes, ec);
  fs::create_directories(FDir + "/" + kImagenes, ec);
  FUnidad.clear();
  FArchivos.clear();
}

void TDiario::Interrumpir() {
  if (FMirando) os::RemoveChangeWatcher({&TDiario::Watch, this});
  FMirando = false;
  if (FLog >= 0) ::close(FLog);
  FLog = -1;
  FActivo = false;
}

void TDiario::Cerrar() {
  if (FMirando) os::RemoveChangeWatcher({&TDiario::Watch, this});
  FMirando = false;
  if (FLog >= 0) ::close(FLog);
  FLog = -1;
  FActivo = false;
  std::error_code ec;
  fs::remove_all(FDir, ec);
}

// ---- notes ---------------------------------------------------------------------------------------

int TDiario::Watch(void* context, os::Change change, const std::string& path, const std::string& second) {
  return static_cast<TDiario*>(context)->Observar(change, path, second);
}

TDiario::TArchivo& TDiario::Conocer(const std::string& path) { return FArchivos[path]; }

int TDiario::Anotar(const std::string& line) {
  if (FLog < 0) return EBADF;
  // Written before the change it describes: a killed process leaves it
  // with the system. It reaches the disk with the unit's end.
  return EscribirTodo(FLog, line + "\n");
}

int TDiario::GuardarImagen(const std::string& path, bool borrado) {
  const std::string n = std::to_string(FImagenes++);
  const std::string target = FDir + "/" + kImagenes + "/" + n;
  // A file about to be deleted keeps a second name; failing that (another
  // file system), and for a file about to change, a copy.
  bool linked = false;
  if (borrado) {
    ::unlink(target.c_str());
    linked = ::link(path.c_str(), target.c_str()) == 0;
  }
  if (!linked) {
    if (int rc = Copiar(path, target, false)) return rc;
  }
  return Anotar(Linea({borrado ? "lnk" : "img", n, path}));
}

int TDiario::Observar(os::Change change, const std::string& path, const std::string& second) {
  // The commonest case first: another write to a file this unit has saved
  // or created already (its directory is noted since then).
  if (change == os::Change::Write || change == os::Change::Truncate) {
    auto known = FArchivos.find(path);
    if (known != FArchivos.end() && known->second.Estado != TEstadoArchivo::Original) return 0;
  }
  auto ours = [&](const std::string& p) {
    return p.compare(0, FDir.size(), FDir) == 0 || fs::path(p).filename() == std::string(os::kLockFileName);
  };
  const std::string& target = change == os::Change::Copy ? second : path;
  if (ours(target) || (change == os::Change::Rename && ours(second))) return 0;
  FDirectorios.insert(Padre(target));
  if (change == os::Change::Rename) FDirectorios.insert(Padre(second));

  switch (change) {
    case os::Change::Create:
    case os::Change::Copy: {
      auto it = FArchivos.find(target);
      if (it == FArchivos.end() && !Existe(target)) {
        if (int rc = Anotar(Linea({"nuevo", target}))) return rc;
        FArchivos[target].Estado = TEstadoArchivo::Creado;
        return 0;
      }
      TArchivo& a = Conocer(target);
      if (a.Estado != TEstadoArchivo::Original) return 0;
      if (int rc = GuardarImagen(target, false)) return rc;
      a.Estado = TEstadoArchivo::Guardado;
      return 0;
    }
    case os::Change::Write:
    case os::Change::Truncate:
    case os::Change::Reserve: {
      TArchivo& a = Conocer(path);
      if (a.Estado != TEstadoArchivo::Original) return 0;
      if (int rc = GuardarImagen(path, false)) return rc;
      a.Estado = TEstadoArchivo::Guardado;
      return 0;
    }
    case os::Change::Delete: {
      auto it = FArchivos.find(path);
      if (it == FArchivos.end() || it->second.Estado == TEstadoArchivo::Original) {
        if (int rc = GuardarImagen(path, true)) return rc;
      }
      FArchivos.erase(path);
      return 0;
    }
    case os::Change::Rename: {
      if (int rc = Anotar(Linea({"ren", path, second}))) return rc;
      auto it = FArchivos.find(path);
      TArchivo moved = it == FArchivos.end() ? TArchivo{} : it->second;
      if (it != FArchivos.end()) FArchivos.erase(it);
      FArchivos[second] = moved;
      return 0;
    }
    case os::Change::Attributes: {
      TArchivo& a = Conocer(path);
      if (a.Estado == TEstadoArchivo::Creado || a.Modo) return 0;
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) return 0;
      char mode[16];
      std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
      if (int rc = Anotar(Linea({"modo", mode, path}))) return rc;
      a.Modo = true;
      return 0;
    }
    case os::Change::MakeDirectory:
      if (Existe(path)) return 0;
      return Anotar(Linea({"dir", path}));
    case os::Change::RemoveDirectory:
      return Anotar(Linea({"rmdir", path}));
  }
  return 0;
}

void TDiario::Reescribir() {
  std::string text = std::string(kCabecera) + "\n";
  text += Linea({"inicio", FInicio}) + "\n";
  text += Linea({"identidad", FIdentidad}) + "\n";
  if (!FRespaldo.empty()) text += Linea({"respaldo", FRespaldo}) + "\n";
  for (const auto& [name, estado] : FHechas) {
    std::string line = Linea({"hecho", name});
    for (const auto& [key, value] : estado) line += "\t" + Escape(key + "=" + value);
    text += line + "\n";
  }
  const std::string temporal = FDir + "/" + kTemporal;
  const std::string archivo = FDir + "/" + kArchivo;
  auto fallo = [&](int err) {
    Fallo("No se puede escribir el diario de la actualización en " + FDir + " (" + std::strerror(err) +
                       ")");
  };
  const int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fallo(Errno());
  int rc = EscribirTodo(fd, text);
  if (rc == 0 && FDurable && ::fdatasync(fd) != 0) rc = Errno();
  ::close(fd);
  if (rc != 0) fallo(rc);
  if (::rename(temporal.c_str(), archivo.c_str()) != 0) fallo(Errno());
  if (FDurable) SincronizarDirectorio(FDir);
  if (FLog >= 0) ::close(FLog);
  FLog = ::open(archivo.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (FLog < 0) fallo(Errno());
}

void TDiario::Sincronizar() {
  if (!FDurable) return;
  // The files the unit made or changed, then the directories whose entries
  // it changed.
  for (const auto& [path, archivo] : FArchivos) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::close(fd);
  }
  for (const std::string& dir : FDirectorios) SincronizarDirectorio(dir);
}

}  // namespace vorlex
