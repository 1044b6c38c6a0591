// The company registry of a new version and the users' menu permissions: the
// registry replaced by the template with the company's record carried over,
// and every user's menu list brought to the new menus.
#include "driver/EmpresasUsuarios.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/vorlextb.h"
#include "driver/TablaDriver.h"
#include "driver/UnitRovalenti4.h"
#include "driver/VexorLibrary.h"
#include "engine/platform/osfile.h"

namespace vorlex {

namespace {

// ---- menu lists -----------------------------------------------------------------------------------

constexpr const char* kFinLinea = "\r\n";

struct TMenuNuevo {
  size_t Posicion;
  const char* Linea;
};
constexpr TMenuNuevo kMenusDivisas[] = {
    {129, "Ventas x Divisas1"},
    {140, "Compras x Divisas1"},
    {168, "Resumen de Divisas1"},
};

// The caption of an entry: the line without its last character.
std::string Titulo(const std::string& linea) {
  return linea.empty() ? std::string() : linea.substr(0, linea.size() - 1);
}

// ---- users' table ---------------------------------------------------------------------------------

constexpr const char* kUsuarios = "SUsuarios.Dat";
constexpr const char* kPlantillaUsuarios = "Rovalenti22\\DATA\\SUsuarios.Dat";
constexpr const char* kCampoMenus = "NameMenuADM";
constexpr const char* kCampoRestaurant = "AccesoRestaurant";
constexpr const char* kCampoStatusPOS = "StatusPOS";
constexpr const char* kCampoStatusRep = "StatusRep";

std::string LeerBlob(TVORLEXBlobStream& stream) {
  std::string bytes(static_cast<size_t>(std::max<int64_t>(stream.Size(), 0)), '\0');
  stream.SetPosition(0);
  const int64_t got = stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return bytes;
}

std::string LeerBlob(TField& field) {
  TVORLEXBlobStream stream(field, bmRead);
  return LeerBlob(stream);
}

// Replaces the list of the record being edited: rewound, cut, written.
void GuardarLista(TVORLEXBlobStream& stream, const TListaMenus& lista) {
  const std::string texto = EscribirListaMenus(lista);
  stream.SetPosition(0);
  stream.Truncate();
  if (!texto.empty()) stream.Write(texto.data(), static_cast<int64_t>(texto.size()));
}

// ---- company registry -----------------------------------------------------------------------------

constexpr const char* kEmpresas = "SEmpresas";
// The registry as it was, kept beside it while it is replaced: the company's
// record can always be recovered from it (see RebuildEmpresas).
constexpr const char* kEmpresasAnterior = "SEmpresasAnterior";
constexpr const char* kPlantillaRaiz = "Rovalenti22\\";
constexpr const char* kPlantillaEmpresas = "Rovalenti22\\SEmpresas";
// The data file goes last when the registry is saved: a saved copy with its
// data file is complete.
constexpr const char* kExtensionesGuardado[] = {".BLB", ".IDX", ".Dat"};
constexpr const char* kDat = ".Dat";

// The remote-connection settings, always taken from the template.
enum class TTipoConexion { Logico, Texto, Entero };
struct TCampoConexion {
  const char* Nombre;
  TTipoConexion Tipo;
};
constexpr TCampoConexion kCamposConexion[] = {
    {"FE_TIPOCONEXION", TTipoConexion::Logico}, {"FE_HOSTNAME", TTipoConexion::Texto},
    {"FE_MAINPORT", TTipoConexion::Entero},     {"FE_MAINIP", TTipoConexion::Texto},
    {"FE_ADMINPORT", TTipoConexion::Entero},    {"FE_ADMINIP", TTipoConexion::Texto},
    {"FE_TIMEOUT", TTipoConexion::Entero},      {"FE_ACTIVEPING", TTipoConexion::Logico},
    {"FE_PINGINTERVAL", TTipoConexion::Entero}, {"FE_COMPRESSION", TTipoConexion::Texto},
    {"FE_USERADM", TTipoConexion::Texto},       {"FE_PASSWORDADM", TTipoConexion::Texto},
    {"FE_USERBD", TTipoConexion::Texto},        {"FE_PASSWORDBD", TTipoConexion::Texto},
};

// The company's record: every field's value by name.
struct TValorCampo {
  std::string Nombre;
  TVariant Valor;
};
using TRegistroEmpresa = std::vector<TValorCampo>;

std::string MensajeOS(int rc) { return std::strerror(rc); }

// Copies the registry's files to the saved copy, the data file last. On a
// failure nothing of the copy is left and the registry is untouched.
void GuardarRegistro(const std::string& registro, const std::string& guardado) {
  for (const char* ext : kExtensionesGuardado) os::DeleteFile(guardado + ext);
  for (const char* ext : kExtensionesGuardado) {
    if (!os::FileExists(registro + ext)) continue;
    if (int rc = os::CopyFile(registro + ext, guardado + ext, false)) {
      for (const char* e : kExtensionesGuardado) os::DeleteFile(guardado + e);
      throw ErrorHandles("No se puede guardar el registro de empresas " + registro + ext + " en " + guardado +
                         ext + " (" + MensajeOS(rc) + ")");
    }
  }
}

void BorrarGuardado(const std::string& guardado) {
  for (const char* ext : kExtensionesGuardado) os::DeleteFile(guardado + ext);
}

// Puts the saved copy back in place of the registry; false when a file could
// not be put back (the saved copy then stays).
bool RestaurarRegistro(const std::string& registro, const std::string& guardado) {
  for (const char* ext : kExtensionesGuardado) {
    if (os::FileExists(guardado + ext)) {
      os::SetReadOnly(registro + ext, false);
      if (os::CopyFile(guardado + ext, registro + ext, false) != 0) return false;
    } else if (os::FileExists(registro + ext) && os::DeleteFile(registro + ext) != 0) {
      return false;
    }
  }
  BorrarGuardado(guardado);
  return true;
}

// The first record of the table in its default order; none for an empty
// table.
std::optional<TRegistroEmpresa> LeerEmpresa(TDataSet& tabla) {
  tabla.First();
  if (tabla.IsEmpty()) return std::nullopt;
  TRegistroEmpresa registro;
  for (const auto& field : tabla.Fields()) registro.push_back({field->FieldName(), field->Value()});
  return registro;
}

void CopiarConexion(TDataSet& destino, TDataSet& plantilla) {
  for (const TCampoConexion& campo : kCamposConexion) {
    TField& from = plantilla.FieldByName(campo.Nombre);
    TField& to = destino.FieldByName(campo.Nombre);
    switch (campo.Tipo) {
      case TTipoConexion::Logico:
        to.SetAsBoolean(from.AsBoolean());
        break;
      case TTipoConexion::Texto:
        to.SetAsString(from.AsString());
        break;
      case TTipoConexion::Entero:
        to.SetAsInteger(from.AsInteger());
        break;
    }
  }
}

}  // namespace

// ---- menu lists -------------------------------------------------------------------------------------

TListaMenus LeerListaMenus(std::string_view texto) {
  TListaMenus lista;
  size_t start = 0;
  while (start < texto.size()) {
    size_t end = start;
    while (end < texto.size() && texto[end] != '\r' && texto[end] != '\n') ++end;
    lista.emplace_back(texto.substr(start, end - start));
    if (end < texto.size()) end += texto.compare(end, 2, kFinLinea) == 0 ? 2 : 1;
    start = end;
  }
  return lista;
}

std::string EscribirListaMenus(const TListaMenus& lista) {
  std::string texto;
  for (const std::string& linea : lista) texto += linea + kFinLinea;
  return texto;
}

bool InsertarMenusDivisas(TListaMenus& lista) {
  if (lista.size() != kLineasSinDivisas) return false;
  for (const TMenuNuevo& menu : kMenusDivisas)
    lista.insert(lista.begin() + static_cast<std::ptrdiff_t>(menu.Posicion), menu.Linea);
  return true;
}

std::string OpcionActivada(TListaMenus& LocalN, const std::string& SourceString) {
  const std::string titulo = UpperCase(SourceString);
  for (std::string& linea : LocalN) {
    if (UpperCase(Titulo(linea)) != titulo) continue;
    const std::string flag = Trim(linea);
    linea.clear();
    // A line of blanks has no flag to give: the option stays granted, and
    // the caption keeps its one flag character.
    return flag.empty() ? std::string("1") : flag.substr(flag.size() - 1);
  }
  return "1";
}

void ActivarMenusLocales(TListaMenus& ActualN, TListaMenus& LocalN) {
  for (std::string& linea : ActualN) {
    if (Trim(linea).empty()) continue;
    const std::string titulo = Titulo(linea);
    linea = titulo + OpcionActivada(LocalN, titulo);
  }
}

// ---- users ------------------------------------------------------------------------------------------

bool TUnitRovalenti4Form::NewRebuildUsuarios() {
  std::unique_ptr<TTablaDriver> tabla =
      AbrirTabla(TSource, std::string(), os::IncludeTrailingBackslash(Dir(TDirField::Datos)) + kUsuarios);
  TVORLEXTable& usuarios = *TSource;
  bool result = true;
  for (usuarios.First(); !usuarios.Eof(); usuarios.Next()) {
    TListaMenus lista = LeerListaMenus(LeerBlob(usuarios.FieldByName(kCampoMenus)));
    // Only the lists of the version just before the currency menus.
    if (!InsertarMenusDivisas(lista)) continue;
    usuarios.Edit();
    {
      TVORLEXBlobStream stream(usuarios.FieldByName(kCampoMenus), bmReadWrite);
      GuardarLista(stream, lista);
    }
    usuarios.Post();
    result = false;
  }
  return result;
}

void TUnitRovalenti4Form::RebuildUsuarios() {
  TListaMenus ActualN;
  {
    std::unique_ptr<TTablaDriver> plantilla = AbrirTabla(TOrigen, std::string(), kPlantillaUsuarios);
    TVORLEXTable& origen = *TOrigen;
    origen.First();
    ActualN = LeerListaMenus(LeerBlob(origen.FieldByName(kCampoMenus)));
  }
  // Without the new menus every user would lose every option.
  if (ActualN.empty())
    throw ErrorHandles(Ansi("La plantilla de usuarios ") + kPlantillaUsuarios +
                       Ansi(" no tiene lista de menús; los permisos de los usuarios no se modificaron."));

  std::unique_ptr<TTablaDriver> tabla =
      AbrirTabla(TSource, std::string(), os::IncludeTrailingBackslash(Dir(TDirField::Datos)) + kUsuarios);
  TVORLEXTable& usuarios = *TSource;
  for (usuarios.First(); !usuarios.Eof(); usuarios.Next()) {
    usuarios.Edit();
    usuarios.FieldByName(kCampoRestaurant).SetAsBoolean(true);
    usuarios.FieldByName(kCampoStatusPOS).SetAsInteger(0);
    usuarios.FieldByName(kCampoStatusRep).SetAsInteger(0);
    {
      TVORLEXBlobStream stream(usuarios.FieldByName(kCampoMenus), bmReadWrite);
      TListaMenus LocalN = LeerListaMenus(LeerBlob(stream));
      ActivarMenusLocales(ActualN, LocalN);
      GuardarLista(stream, ActualN);
    }
    usuarios.Post();
  }
}

// ---- company registry ---------------------------------------------------------------------------------

void TUnitRovalenti4Form::RebuildEmpresas() {
  // A client station keeps its own registry in its working directory.
  const std::string directorio = RadioGroup1.ItemIndex == 1
                                     ? os::GetCurrentDir()
                                     : os::IncludeTrailingBackslash(Dir(TDirField::Instalacion));
  const std::string registro = directorio + kEmpresas;
  const std::string guardado = directorio + kEmpresasAnterior;

  // A saved copy left by a run that stopped inside this step is the registry
  // as it was before that run: the company's record is taken from it.
  const bool anterior = os::FileExists(guardado + kDat);
  if (!anterior && !os::FileExists(registro + kDat)) {
    CopyFileEmpresas(3, kPlantillaRaiz, kEmpresas, registro, true);
    return;
  }
  if (!anterior) GuardarRegistro(registro, guardado);

  std::optional<TRegistroEmpresa> empresa;
  try {
    std::unique_ptr<TTablaDriver> tabla = AbrirTabla(TSource, std::string(), guardado + kDat);
    empresa = LeerEmpresa(tabla->DataSet());
  } catch (...) {
    // The registry is untouched: a copy made just now would only go stale.
    if (!anterior) BorrarGuardado(guardado);
    throw;
  }

  try {
    CopyFileEmpresas(3, kPlantillaRaiz, kEmpresas, registro, true);
    std::unique_ptr<TTablaDriver> tabla = AbrirTabla(TSource, std::string(), registro + kDat);
    TDataSet& t = tabla->DataSet();
    if (empresa) {
      t.First();
      if (t.IsEmpty()) {
        t.Append();
      } else {
        t.Edit();
      }
      // The company's values replace the template's field by field; fields
      // new in the template keep the template's values, BLOBs included.
      for (const TValorCampo& valor : *empresa) {
        if (TField* field = t.FindField(valor.Nombre)) field->SetValue(valor.Valor);
      }
      {
        std::unique_ptr<TTablaDriver> plantilla = AbrirTabla(TOrigen, std::string(), kPlantillaEmpresas);
        TDataSet& p = plantilla->DataSet();
        p.First();
        CopiarConexion(t, p);
      }
      t.Post();
    }
  } catch (const std::exception& e) {
    // The template may have replaced the registry already: the registry as
    // it was goes back in place, or stays saved where the message says.
    if (RestaurarRegistro(registro, guardado))
      throw ErrorHandles(std::string(e.what()) + Ansi("\nEl registro de empresas ") + registro + kDat +
                         Ansi(" quedó como estaba."));
    throw ErrorHandles(std::string(e.what()) + Ansi("\nEl registro de empresas anterior quedó guardado en ") +
                       guardado + kDat + ".");
  }
  // The company's record is in the new registry.
  BorrarGuardado(guardado);
  TSource->RepairTable(false);
}

}  // namespace vorlex
