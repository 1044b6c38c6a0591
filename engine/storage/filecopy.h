// Whole-file copies between engine files, plain or as a compressed stream.
//
// Compressed stream: the 16-byte MD5 digest of "VORLEX_COMP", one byte with
// the compression level, then per 65536-byte chunk of the source an int32
// (little-endian) compressed length followed by the chunk as one zlib stream.
// A plain copy is the bytes of the source unchanged. Neither form records the
// source size; whoever stores such a copy keeps the size beside it.
//
// All copies run inside both files' critical sections.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/enginefile.h"

namespace vorlex {

inline constexpr std::string_view COMPRESSION_MARKER = "VORLEX_COMP";
inline constexpr int64_t COPY_CHUNK_SIZE = 65536;
// Digest followed by the level byte.
inline constexpr int64_t COMPRESSED_STREAM_HEADER_SIZE = 17;

// Copies the whole of fromFile (from its start) onto toFile at its current
// position, compressing at the given level (1..9) when compression is not 0.
// Reports 0, then the percentage copied each time it has grown by at least
// progressPercent, then 100. Raises 15001 when the compressor fails.
void CopyToHandle(TEngineFile& fromFile, int progressPercent, const TCopyProgress& progress, int compression,
                  TEngineFile& toFile);

// Reads a copy of a numBytes-long file from fromFile at its current position
// and makes it the whole content of toFile (written from its start and cut
// at its end). A compressed stream whose marker, chunk lengths or chunk
// contents are not valid raises 15002.
void CopyFromHandle(TEngineFile& fromFile, int64_t numBytes, bool compressed, int progressPercent,
                    const TCopyProgress& progress, TEngineFile& toFile);

// Moves fromFile's position past a copy of a numBytes-long file.
void SkipFromHandle(TEngineFile& fromFile, int64_t numBytes, bool compressed);

}  // namespace vorlex
