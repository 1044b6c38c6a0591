/*
 * Reads a schema document from a file, or from the context's input when the path is "-", and
 * parses it with SchemaFromJson.
 */
#include "vorlex/schemafile.h"

#include <fstream>
#include <istream>
#include <iterator>
#include <stdexcept>

#include "vorlex/json.h"

namespace vorlex::tool {

TTableSchema ReadSchemaFile(const TToolContext& context, const std::string& path) {
  std::ifstream file;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) throw EInput("cannot open " + path);
  }
  std::istream& in = path == "-" ? context.In : file;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw EInput("reading " + path + " failed");
  // A leading UTF-8 byte order mark is dropped before parsing.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  json::TValue document;
  try {
    document = json::Parse(text);
  } catch (const EInput&) {
    throw;
  } catch (const std::exception& e) {
    throw EInput(path + ": " + e.what());
  }
  return SchemaFromJson(document);
}

}  // namespace vorlex::tool
