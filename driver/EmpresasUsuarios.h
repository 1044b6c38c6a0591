// The menu-permission lists of the users ("NameMenuADM" of "SUsuarios"): one
// entry per line, a menu caption followed by one flag character ("1" grants
// the option). The user table keeps a list as Windows-1252 text with CR LF
// line ends in a BLOB field.
//
// The steps that bring the lists to the menus of a new version
// (TUnitRovalenti4Form::NewRebuildUsuarios, RebuildUsuarios) and the company
// registry carry-over (RebuildEmpresas) are defined with these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlex {

using TListaMenus = std::vector<std::string>;

// The lines of a list: CR LF, LF and CR each end a line; a line end at the
// very end of the text does not start another line.
TListaMenus LeerListaMenus(std::string_view texto);
// Every line followed by CR LF.
std::string EscribirListaMenus(const TListaMenus& lista);

// The lists of the version before the currency menus have this many lines.
inline constexpr size_t kLineasSinDivisas = 215;
// Inserts the three currency menus ("Ventas x Divisas1" at 129, "Compras x
// Divisas1" at 140, "Resumen de Divisas1" at 168, each position counted after
// the previous insertion) into a list of exactly 215 lines. False, with the
// list unchanged, for a list of any other length.
bool InsertarMenusDivisas(TListaMenus& lista);

// The flag of a caption in the user's old list LocalN: the flag (last
// character, trailing blanks aside) of the first line whose caption (the line
// without its last character) is SourceString, letter case ignored; that line
// is emptied so that a second entry of the same caption takes the next one.
// "1" when the list has no such line: a new option is granted.
std::string OpcionActivada(TListaMenus& LocalN, const std::string& SourceString);

// Gives every entry of the new list ActualN (blank lines aside) the user's
// flag from LocalN: the captions and their order stay the new list's.
void ActivarMenusLocales(TListaMenus& ActualN, TListaMenus& LocalN);

}  // namespace vorlex
