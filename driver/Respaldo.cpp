// The snapshot of the directories a run writes, and its restore.
#include "driver/Respaldo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "converter/UnitConvertVORLEX.h"
#include "driver/Diario.h"
#include "driver/UnitRovalenti4.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCabecera = "ROVALENTI-RESPALDO 1";
constexpr const char* kDatos = "datos";

// Below or equal to dir (both normalised, without trailing separators).
bool Dentro(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  if (dir == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::string Normal(const fs::path& path) {
  std::string s = fs::absolute(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The tool's messages are Windows-1252; these are written in UTF-8, with
// the paths on disk in them.
[[noreturn]] void Fallo(const std::string& utf8) { throw ErrorHandles(os::Utf8ToCp1252(utf8)); }

// Tab-separated fields of one manifest line.
std::vector<std::string> Campos(const std::string& line) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, '\t')) out.push_back(part);
  return out;
}

void KeepTimes(const fs::path& target, const fs::path& source) {
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, target.c_str(), times, 0);
}

// Copies one file or symbolic link, replacing the target, with the source's
// permissions and modification time.
void CopyEntry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
  if (fs::is_symlink(fs::symlink_status(from))) {
    fs::remove(to, ec);
    fs::copy_symlink(from, to);
    return;
  }
  if (fs::exists(to, ec)) {
    // A read-only file is replaced all the same.
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add, ec);
  }
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::status(from).permissions());
  KeepTimes(to, from);
}

// Flushes the file system a directory is on.
void SincronizarDisco(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// The entries of a zone as they are now: files (and links) and, for a
// recursive zone, directories. Snapshot folders and hidden directories are
// not entered: they are not the run's.
void Recorrer(const TZonaRespaldo& zona, std::vector<std::string>& files, std::vector<std::string>& dirs) {
  const fs::path root(zona.Path);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  if (!zona.Recursive) {
    for (const fs::directory_entry& e : fs::directory_iterator(root)) {
      if (e.is_symlink() || e.is_regular_file()) files.push_back(e.path().filename().string());
    }
    return;
  }
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& e = *it;
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory() && !e.is_symlink()) {
      if (fs::exists(e.path() / kManifiestoRespaldo)) {
        it.disable_recursion_pending();
        continue;
      }
      dirs.push_back(rel);
    } else if (e.is_symlink() || e.is_regular_file()) {
      files.push_back(rel);
    }
  }
}

}  // namespace

std::string RutaEnDisco(const std::string& productPath) { return Normal(os::ResolvePath(productPath)); }

std::vector<TZonaRespaldo> ZonasDeLaActualizacion(const TUnitRovalenti4Form& form) {
  std::vector<TZonaRespaldo> zonas;
  auto add = [&](const std::string& path, bool recursive) {
    if (!path.empty()) zonas.push_back({path, recursive});
  };
  const std::string trabajo = RutaEnDisco(os::GetCurrentDir());
  add(trabajo, false);
  const std::string instalacion = form.Dir(TDirField::Instalacion);
  if (!instalacion.empty()) {
    add(RutaEnDisco(instalacion), false);
    add(RutaEnDisco(os::IncludeTrailingBackslash(instalacion) + "Server"), true);
  }
  for (TDirField field : {TDirField::Temporal, TDirField::Datos, TDirField::Historia, TDirField::Formas,
                          TDirField::Configuracion, TDirField::Formatos}) {
    if (!form.Dir(field).empty()) add(RutaEnDisco(form.Dir(field)), true);
  }
  // The update's sources: the run opens the templates (the engine keeps
  // its lock files beside them) and clears the attributes of the files it
  // copies from them and from the country folders.
  for (const char* source : {"Rovalenti22", "kwFolderServicePack"}) {
    const std::string disk = RutaEnDisco(source);
    std::error_code ec;
    if (fs::is_directory(disk, ec)) add(disk, true);
  }
  // The converter's directories, relative to the working directory; those
  // that do not exist hold nothing to upgrade.
  for (const std::string& entry : TUnitConvertVORLEXForm::DirectoriosFijos()) {
    const bool tree = entry.find('*') != std::string::npos;
    const std::string dir = tree ? entry.substr(0, entry.rfind('\\') + 1) : entry;
    const std::string disk = RutaEnDisco(dir);
    std::error_code ec;
    if (fs::is_directory(disk, ec)) add(disk, tree);
  }

  // A zone inside a recursive zone is covered by it; a directory both flat
  // and recursive is recursive.
  std::vector<TZonaRespaldo> out;
  for (const TZonaRespaldo& z : zonas) {
    bool covered = false;
    for (const TZonaRespaldo& r : zonas) {
      if (!r.Recursive || &r == &z) continue;
      if (Dentro(z.Path, r.Path) && (z.Path != r.Path || !z.Recursive)) covered = true;
    }
    if (covered) continue;
    if (std::find(out.begin(), out.end(), z) == out.end()) out.push_back(z);
  }
  return out;
}

TResumenRespaldo TomarRespaldo(const std::vector<TZonaRespaldo>& zonas, const std::string& instalacion,
                               const std::string& dir) {
  const std::string destino = Normal(dir);
  for (const TZonaRespaldo& z : zonas) {
    if (z.Recursive && Dentro(destino, z.Path))
      Fallo("El respaldo no puede guardarse dentro de un directorio que la actualización modifica : " + destino);
  }
  std::error_code ec;
  if (fs::exists(destino, ec) && !fs::is_empty(destino, ec))
    Fallo("El directorio del respaldo ya existe y no está vacío : " + destino);

  TResumenRespaldo resumen;
  resumen.Dir = destino;
  // What was made so far goes again when the snapshot cannot be completed.
  bool creado = !fs::exists(destino, ec);
  try {
    fs::create_directories(destino);
    std::ostringstream manifest;
    manifest << kCabecera << "\n" << "instalacion\t" << instalacion << "\n";
    for (size_t i = 0; i < zonas.size(); ++i) {
      const TZonaRespaldo& z = zonas[i];
      const bool present = fs::is_directory(z.Path, ec);
      manifest << "Z\t" << i << "\t" << (z.Recursive ? "R" : "F") << "\t" << (present ? 1 : 0) << "\t" << z.Path
               << "\n";
      if (!present) continue;
      std::vector<std::string> files, dirs;
      Recorrer(z, files, dirs);
      const fs::path base = fs::path(destino) / kDatos / std::to_string(i);
      fs::create_directories(base);
      for (const std::string& d : dirs) {
        fs::create_directories(base / d);
        manifest << "D\t" << i << "\t" << d << "\n";
      }
      for (const std::string& f : files) {
        const fs::path source = fs::path(z.Path) / f;
        // The snapshot itself, in a flat zone, is not copied into itself.
        if (Dentro(Normal(source), destino)) continue;
        fs::create_directories((base / f).parent_path());
        CopyEntry(source, base / f);
        if (!fs::is_symlink(fs::symlink_status(source))) resumen.Bytes += fs::file_size(source);
        ++resumen.Files;
        manifest << "A\t" << i << "\t" << f << "\n";
      }
    }
    // The copies reach the disk before the manifest says they are there.
    SincronizarDisco(destino);
    // The manifest comes last and whole: a folder without it is no snapshot.
    const fs::path partial = fs::path(destino) / (std::string(kManifiestoRespaldo) + ".parcial");
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << manifest.str();
      out.close();
      if (!out) throw fs::filesystem_error("no se puede escribir el índice", partial, std::make_error_code(std::errc::io_error));
    }
    fs::rename(partial, fs::path(destino) / kManifiestoRespaldo);
    SincronizarDisco(destino);
  } catch (const fs::filesystem_error& e) {
    if (creado) fs::remove_all(destino, ec);
    Fallo("No se pudo guardar el respaldo en " + destino + " : " + e.what());
  }
  return resumen;
}

TResumenRestauracion RestaurarRespaldo(const std::string& dir) {
  const std::string origen = Normal(dir);
  std::ifstream in(fs::path(origen) / kManifiestoRespaldo, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kCabecera)
    Fallo("El directorio " + origen + " no contiene un respaldo completo de la actualización.");

  std::string instalacion;
  std::vector<TZonaRespaldo> zonas;
  std::vector<bool> present;
  std::map<int, std::set<std::string>> files, dirs;
  while (std::getline(in, line)) {
    const std::vector<std::string> c = Campos(line);
    if (c.size() == 2 && c[0] == "instalacion") {
      instalacion = c[1];
    } else if (c.size() == 5 && c[0] == "Z") {
      zonas.push_back({c[4], c[2] == "R"});
      present.push_back(c[3] == "1");
    } else if (c.size() == 3 && (c[0] == "A" || c[0] == "D")) {
      (c[0] == "A" ? files : dirs)[std::stoi(c[1])].insert(c[2]);
    } else {
      Fallo("El índice del respaldo " + origen + " está dañado: " + line);
    }
  }

  TResumenRestauracion resumen;
  try {
    for (size_t i = 0; i < zonas.size(); ++i) {
      const TZonaRespaldo& z = zonas[i];
      const int zone = static_cast<int>(i);
      std::error_code ec;
      if (!present[i]) {
        // The run made the whole directory.
        if (fs::exists(z.Path, ec)) {
          resumen.Removed += z.Recursive ? 1 : 0;
          if (z.Recursive) fs::remove_all(z.Path);
        }
        continue;
      }
      fs::create_directories(z.Path);
      std::vector<std::string> nowFiles, nowDirs;
      Recorrer(z, nowFiles, nowDirs);
      for (const std::string& f : nowFiles) {
        const fs::path path = fs::path(z.Path) / f;
        if (files[zone].count(f) || Dentro(Normal(path), origen)) continue;
        fs::remove(path);
        ++resumen.Removed;
      }
      // Deepest first, so that a directory is empty of what the run made.
      std::sort(nowDirs.rbegin(), nowDirs.rend());
      for (const std::string& d : nowDirs) {
        if (dirs[zone].count(d)) continue;
        const fs::path path = fs::path(z.Path) / d;
        if (Dentro(origen, Normal(path))) continue;
        resumen.Removed += fs::exists(path, ec) ? 1 : 0;
        fs::remove_all(path, ec);
      }
      const fs::path base = fs::path(origen) / kDatos / std::to_string(i);
      for (const std::string& d : dirs[zone]) fs::create_directories(fs::path(z.Path) / d);
      for (const std::string& f : files[zone]) {
        const fs::path target = fs::path(z.Path) / f;
        if (fs::is_directory(fs::symlink_status(target, ec))) fs::remove_all(target);
        fs::create_directories(target.parent_path());
        CopyEntry(base / f, target);
        ++resumen.Restored;
      }
      // Directories get their times back once their entries are in place.
      for (const std::string& d : dirs[zone]) KeepTimes(fs::path(z.Path) / d, base / d);
    }
    // The files are back on the disk before the journal of the run the
    // snapshot undoes goes.
    for (const TZonaRespaldo& z : zonas) SincronizarDisco(z.Path);
    if (!instalacion.empty()) {
      std::error_code ec;
      fs::remove_all(fs::path(instalacion) / kDirectorioDiario, ec);
    }
  } catch (const fs::filesystem_error& e) {
    Fallo("No se pudo restaurar el respaldo " + origen + " : " + e.what());
  }
  return resumen;
}

std::string DirectorioRespaldoPorOmision(const TUnitRovalenti4Form& form, std::time_t now) {
  char stamp[32];
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  fs::path base;
  std::string name;
  if (!form.Dir(TDirField::Datos).empty()) {
    const fs::path empresa = fs::path(RutaEnDisco(form.Dir(TDirField::Datos))).parent_path();
    base = empresa.parent_path();
    name = empresa.filename().string() + "-respaldo-" + stamp;
  } else {
    base = RutaEnDisco(form.Dir(TDirField::Instalacion));
    name = std::string("respaldo-") + stamp;
  }
  fs::path candidate = base / name;
  std::error_code ec;
  for (int n = 2; fs::exists(candidate, ec); ++n) candidate = base / (name + "-" + std::to_string(n));
  return candidate.string();
}

std::string TamanoLegible(uint64_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  std::string out = text;
  std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

}  // namespace vorlex
