// Reading a schema document from a file or standard input, for the create
// and alter subcommands.
#pragma once

#include <string>

#include "vorlex/command.h"
#include "vorlex/schema.h"

namespace vorlex::tool {

// The schema document in the file ("-" standard input); EInput when it
// cannot be read or is no schema.
TTableSchema ReadSchemaFile(const TToolContext& context, const std::string& path);

}  // namespace vorlex::tool
