/*
 * Converts a form file between its raw bytes and a list of lines that each keep their own line
 * end, so writing it back gives the bytes that were read. Load reads the file and hands the bytes
 * to FromBytes, and Save writes what ToBytes builds. Insert takes the end for a new line from the
 * lines already there.
 */
#include "driver/FormasTexto.h"

#include <cstring>

#include "driver/UnitRovalenti4.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {
constexpr const char* kCRLF = "\r\n";
}  // namespace

// A CR directly followed by LF is one line end, and any other CR or LF ends a line by itself.
// Example: "a\r\nb\nc" gives ("a", CR LF), ("b", LF) and ("c", no end), and empty text gives no
// lines.
TFormaTexto TFormaTexto::FromBytes(const std::string& bytes) {
  TFormaTexto out;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n') continue;
    const bool crlf = c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
    out.FLineas.push_back({bytes.substr(start, i - start), crlf ? kCRLF : std::string(1, c)});
    if (crlf) ++i;
    start = i + 1;
  }
  if (start < bytes.size()) out.FLineas.push_back({bytes.substr(start), std::string()});
  return out;
}

std::string TFormaTexto::ToBytes() const {
  std::string out;
  for (const TLinea& l : FLineas) out += l.Texto + l.Fin;
  return out;
}

// Reads 8 KiB blocks, each at an offset equal to the bytes gathered so far, until a read returns
// 0; a negative result is the error number negated.
TFormaTexto TFormaTexto::Load(const std::string& path) {
  os::File file;
  if (int rc = os::File::OpenExisting(path, os::Access::Read, os::Share::Shared, file))
    throw ErrorHandles("No se puede abrir el archivo : " + path + " (" + std::strerror(rc) + ")");
  std::string bytes;
  char block[8192];
  for (;;) {
    const int64_t got = file.ReadAt(static_cast<int64_t>(bytes.size()), block, sizeof block);
    if (got < 0)
      throw ErrorHandles("No se puede leer el archivo : " + path + " (" +
                         std::strerror(static_cast<int>(-got)) + ")");
    if (got == 0) break;
    bytes.append(block, static_cast<size_t>(got));
  }
  return FromBytes(bytes);
}

void TFormaTexto::Save(const std::string& path) const {
  const std::string bytes = ToBytes();
  os::File file;
  int rc = os::File::CreateAlways(path, os::Share::Exclusive, file);
  if (rc == 0) {
    const int64_t put = file.WriteAt(0, bytes.data(), bytes.size());
    if (put < 0)
      rc = static_cast<int>(-put);
    else if (static_cast<size_t>(put) != bytes.size())
      rc = EIO;
  }
  // Close runs only after creation and a full write succeeded. A short write counts as EIO, and
  // the first error found goes into the message.
  if (rc == 0) rc = file.Close();
  if (rc) throw ErrorHandles("No se puede crear el archivo : " + path + " (" + std::strerror(rc) + ")");
}

std::string TFormaTexto::FinDelArchivo() const {
  for (const TLinea& l : FLineas)
    if (!l.Fin.empty()) return l.Fin;
  return kCRLF;
}

void TFormaTexto::Insert(size_t i, std::string text) {
  if (i > FLineas.size()) i = FLineas.size();
  const std::string fin = FinDelArchivo();
  // Example: with ("a", LF) and ("b", no end), Add("c") gives "b" an LF and leaves "c" without
  // one.
  if (i == FLineas.size() && !FLineas.empty() && FLineas.back().Fin.empty()) {
    // The last line had no end: it gets one, and the new last line goes
    // without, as the file did.
    FLineas.back().Fin = fin;
    FLineas.push_back({std::move(text), std::string()});
    return;
  }
  FLineas.insert(FLineas.begin() + static_cast<std::ptrdiff_t>(i), {std::move(text), fin});
}

void TFormaTexto::Delete(size_t i) { FLineas.erase(FLineas.begin() + static_cast<std::ptrdiff_t>(i)); }

}  // namespace vorlex
