// The journal of a run: notes on how to undo the unit at work, the units
// finished, and the undo of an unfinished unit at the next run.
#include "driver/Diario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "driver/UnitRovalenti4.h"

namespace vorlex {

namespace fs = std::filesystem;

namespace {

// Every line of the journal ends in a check of the rest of it (a tab and
// the CRC-32 in eight hexadecimal digits), so that damage is found before
// anything is undone from it.
constexpr const char* kCabecera = "ROVALENTI-DIARIO 2";
constexpr size_t kSello = 8;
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

uint32_t Crc(uint32_t crc, const char* data, size_t size) {
  while (size > 0) {
    const uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), n));
    data += n;
    size -= n;
  }
  return crc;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// A line as written: its fields, then its check.
std::string Sellada(const std::string& line) { return line + "\t" + Hex(Crc(0, line.data(), line.size())); }

// The fields of a written line without its check; false when the check
// does not hold.
bool Abrir(const std::string& written, std::string& line) {
  if (written.size() <= kSello || written[written.size() - kSello - 1] != '\t') return false;
  line = written.substr(0, written.size() - kSello - 1);
  return written.compare(written.size() - kSello, kSello, Hex(Crc(0, line.data(), line.size()))) == 0;
}

bool Digitos(const std::string& text, int base) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c >= '0' + base) return false;
  }
  return true;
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

// What a copy copied.
struct TCopia {
  uint64_t Bytes = 0;
  uint32_t Crc = 0;
};

// Copies a file with its permissions and times; the target is replaced.
int Copiar(const std::string& from, const std::string& to, bool durable, TCopia* copia = nullptr) {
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
    if (copia) {
      copia->Bytes += static_cast<uint64_t>(n);
      copia->Crc = Crc(copia->Crc, buffer.data(), static_cast<size_t>(n));
    }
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
  std::string text;
  {
    std::ifstream in(FDir + "/" + kArchivo, std::ios::binary);
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto danado = [&](size_t numero, const std::string& what) {
    Fallo("El diario de la actualización anterior está dañado (" + FDir + "/" + kArchivo + ", línea " +
          std::to_string(numero) + ": " + what + "); no se deshizo nada. Restaure el respaldo tomado antes de " +
          "aquella actualización, o borre el diario si los datos ya están bien.");
  };
  // Every line must hold its check: one that does not is damage, and
  // nothing is undone from a damaged journal. Only a last line without its
  // line end may fail it: the journal was cut there (a power cut while it
  // was written), and that note is not taken (its change followed it).
  std::vector<std::string> lineas;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    const bool completa = end != std::string::npos;
    const std::string escrita = text.substr(start, completa ? end - start : std::string::npos);
    std::string line;
    if (Abrir(escrita, line)) {
      lineas.push_back(std::move(line));
    } else if (completa) {
      danado(lineas.size() + 1, "no coincide su comprobación");
    }
    if (!completa) break;
    start = end + 1;
  }
  if (lineas.empty()) {
    // Nothing, or a journal cut short before its first line: no unit had
    // begun.
    std::error_code ec;
    fs::remove_all(FDir, ec);
    return pendiente;
  }
  if (lineas[0] != kCabecera) danado(1, "no es un diario de esta versión");
  pendiente.Habia = true;
  std::string identidadAnterior;
  std::vector<std::pair<std::string, TEstado>> hechas;
  std::vector<std::vector<std::string>> notas;
  size_t primeraNota = 0;
  for (size_t i = 1; i < lineas.size(); ++i) {
    const std::vector<std::string> c = Campos(lineas[i]);
    if (c.empty()) danado(i + 1, "línea vacía");
    if (c[0] == "inicio" && c.size() == 2) {
      pendiente.Inicio = c[1];
    } else if (c[0] == "identidad" && c.size() == 2) {
      identidadAnterior = c[1];
    } else if (c[0] == "respaldo" && c.size() == 2) {
      pendiente.Respaldo = c[1];
    } else if (c[0] == "hecho" && c.size() >= 2) {
      TEstado estado;
      for (size_t k = 2; k < c.size(); ++k) {
        const size_t eq = c[k].find('=');
        if (eq == std::string::npos) danado(i + 1, "estado sin valor");
        estado[c[k].substr(0, eq)] = c[k].substr(eq + 1);
      }
      hechas.emplace_back(c[1], std::move(estado));
    } else if (c[0] == "unidad" && c.size() == 2) {
      pendiente.Unidad = c[1];
      notas.clear();
      primeraNota = i + 1;
    } else {
      notas.push_back(c);
    }
  }

  // Every note is checked before the first is undone.
  for (size_t n = 0; n < notas.size(); ++n) {
    if (const std::string falta = Revisar(notas[n]); !falta.empty()) danado(primeraNota + n + 1, falta);
  }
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

std::string TDiario::Revisar(const std::vector<std::string>& c) const {
  auto ruta = [](const std::string& path) { return !path.empty() && path[0] == '/'; };
  const std::string& kind = c[0];
  if (kind == "ren" && c.size() == 3) {
    if (ruta(c[1]) && ruta(c[2])) return {};
  } else if ((kind == "img" || kind == "lnk") && c.size() == 5) {
    // The image must be there as it was made: an image lost or cut short
    // would be put back over the file in its place.
    if (!Digitos(c[1], 10) || !ruta(c[2]) || !Digitos(c[3], 10) || c[4].size() != kSello) return "nota " + kind;
    const std::string source = FDir + "/" + kImagenes + "/" + c[1];
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        std::to_string(static_cast<uint64_t>(st.st_size)) != c[3])
      return "falta la copia " + c[1] + " de " + c[2] + " o no está entera";
    if (kind == "lnk") return {};
    TCopia leida;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return "no se puede leer la copia " + c[1] + " de " + c[2];
    std::vector<char> buffer(1 << 16);
    ssize_t n;
    while ((n = ::read(in, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) leida.Crc = Crc(leida.Crc, buffer.data(), static_cast<size_t>(n));
    }
    ::close(in);
    if (n < 0 || Hex(leida.Crc) != c[4]) return "la copia " + c[1] + " de " + c[2] + " no está entera";
    return {};
  } else if ((kind == "nuevo" || kind == "dir" || kind == "rmdir") && c.size() == 2) {
    if (ruta(c[1])) return {};
  } else if (kind == "modo" && c.size() == 3) {
    if (Digitos(c[1], 8) && ruta(c[2])) return {};
  }
  return "nota desconocida " + kind;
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
    if (kind == "ren") {
      const std::string& from = c[1];
      const std::string& to = c[2];
      if (!Existe(to) || Existe(from)) continue;
      if (::rename(to.c_str(), from.c_str()) == 0) continue;
      if (errno != EXDEV) fallo("renombrar", to, Errno());
      // Across file systems, as the rename itself went.
      if (int rc = Copiar(to, from, FDurable)) fallo("copiar", to, rc);
      ::unlink(to.c_str());
    } else if (kind == "img" || kind == "lnk") {
      // Checked before: the image is there, whole.
      const std::string source = imagen(c[1]);
      const std::string& path = c[2];
      if (kind == "lnk") {
        ::unlink(path.c_str());
        if (::link(source.c_str(), path.c_str()) == 0) continue;
      }
      if (int rc = Copiar(source, path, FDurable)) fallo("restaurar", path, rc);
    } else if (kind == "nuevo") {
      struct stat st;
      if (::lstat(c[1].c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(c[1].c_str()) != 0)
        fallo("borrar", c[1], Errno());
    } else if (kind == "dir") {
      ::rmdir(c[1].c_str());
    } else if (kind == "rmdir") {
      ::mkdir(c[1].c_str(), 0777);
    } else if (kind == "modo") {
      if (Existe(c[2])) ::chmod(c[2].c_str(), static_cast<mode_t>(std::stoul(c[1], nullptr, 8)));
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
  return EscribirTodo(FLog, Sellada(line) + "\n");
}

int TDiario::GuardarImagen(const std::string& path, bool borrado) {
  const std::string n = std::to_string(FImagenes++);
  const std::string target = FDir + "/" + kImagenes + "/" + n;
  // A file about to be deleted keeps a second name; failing that (another
  // file system), and for a file about to change, a copy.
  bool linked = false;
  TCopia copia;
  if (borrado) {
    ::unlink(target.c_str());
    linked = ::link(path.c_str(), target.c_str()) == 0;
    struct stat st;
    if (linked && ::lstat(target.c_str(), &st) == 0) copia.Bytes = static_cast<uint64_t>(st.st_size);
  }
  if (!linked) {
    if (int rc = Copiar(path, target, false, &copia)) return rc;
  }
  // Its size, and for a copy what it holds, so that the recovery knows the
  // image is whole (the image of a deleted file is the file itself).
  return Anotar(Linea({linked ? "lnk" : "img", n, path, std::to_string(copia.Bytes),
                       linked ? std::string(kSello, '0') : Hex(copia.Crc)}));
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
  std::string text = Sellada(kCabecera) + "\n";
  text += Sellada(Linea({"inicio", FInicio})) + "\n";
  text += Sellada(Linea({"identidad", FIdentidad})) + "\n";
  if (!FRespaldo.empty()) text += Sellada(Linea({"respaldo", FRespaldo})) + "\n";
  for (const auto& [name, estado] : FHechas) {
    std::string line = Linea({"hecho", name});
    for (const auto& [key, value] : estado) line += "\t" + Escape(key + "=" + value);
    text += Sellada(line) + "\n";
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
