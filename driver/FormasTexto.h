// The document-form files of a company ("FMASTERnn.SYS", "SCUSERnn*.SYS"):
// Windows-1252 text, one entry per line, lines ended by CR LF.
//
// A file is kept as its lines together with the line end each one had, so
// that writing it back reproduces every line that was not changed byte for
// byte, whatever its line end (CR LF, LF or CR) and whether or not the last
// line had one.
#pragma once

#include <string>
#include <vector>

namespace vorlex {

class TFormaTexto {
 public:
  struct TLinea {
    std::string Texto;  // without its line end
    std::string Fin;    // "\r\n", "\n", "\r", or empty for a last line without one
  };

  // Splits text into lines: CR LF, LF and CR each end a line; a line end at
  // the very end of the text does not start another line.
  static TFormaTexto FromBytes(const std::string& bytes);
  std::string ToBytes() const;

  // Reads a file; raises ErrorHandles when it cannot be read.
  static TFormaTexto Load(const std::string& path);
  // Writes the file over; raises ErrorHandles when it cannot be written (a
  // read-only file among others).
  void Save(const std::string& path) const;

  size_t Count() const { return FLineas.size(); }
  const std::string& operator[](size_t i) const { return FLineas.at(i).Texto; }
  void Set(size_t i, std::string text) { FLineas.at(i).Texto = std::move(text); }
  // Inserts a line before position i (i == Count() appends). The new line
  // ends like the other lines of the file (CR LF when none has an end); a
  // last line without an end gets one when a line comes after it.
  void Insert(size_t i, std::string text);
  void Add(std::string text) { Insert(Count(), std::move(text)); }
  // Removes line i with its line end.
  void Delete(size_t i);

 private:
  std::string FinDelArchivo() const;

  std::vector<TLinea> FLineas;
};

}  // namespace vorlex
