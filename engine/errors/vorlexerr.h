// Engine error codes. Every failure inside the engine is raised as
// EVORLEXEngineError carrying one of these codes (see errors.h).
#pragma once

#include <cstdint>

namespace vorlex {

// TLastError.ErrorCode starts at this value, so a context that has never raised reports it; it has
// no message entry, so its text is "An unknown error occurred".
inline constexpr uint16_t VORLEX_NONE = 0;
// VORLEX_BOF and VORLEX_EOF name only the table in their text, through TErrorInfo.TableName.
inline constexpr uint16_t VORLEX_BOF = 8705;
inline constexpr uint16_t VORLEX_EOF = 8706;
inline constexpr uint16_t VORLEX_KEYORRECDELETED = 8708;
inline constexpr uint16_t VORLEX_NOCURRREC = 8709;
inline constexpr uint16_t VORLEX_RECNOTFOUND = 8710;
inline constexpr uint16_t VORLEX_ENDOFBLOB = 8711;
inline constexpr uint16_t VORLEX_HEADERCORRUPT = 8961;
inline constexpr uint16_t VORLEX_FILECORRUPT = 8962;
inline constexpr uint16_t VORLEX_MEMOCORRUPT = 8963;
inline constexpr uint16_t VORLEX_INDEXCORRUPT = 8965;
// A read-only open of a table whose index file is missing (a writing open
// makes a new one).
inline constexpr uint16_t VORLEX_INDEXMISSING = 8966;
// The table was left half changed by a process that stopped in the middle of
// an operation; the next writing open finishes or undoes it.
inline constexpr uint16_t VORLEX_UNFINISHED = 8967;
inline constexpr uint16_t VORLEX_READERR = 9217;
inline constexpr uint16_t VORLEX_WRITEERR = 9218;
inline constexpr uint16_t VORLEX_RECTOOBIG = 9477;
inline constexpr uint16_t VORLEX_TABLEFULL = 9479;
inline constexpr uint16_t VORLEX_DATABASEFULL = 9480;
// Has no message entry, so GetErrorString gives the fallback text for it.
inline constexpr uint16_t VORLEX_INTERNALLIMIT = 9482;
inline constexpr uint16_t VORLEX_INDEXLIMIT = 9487;
inline constexpr uint16_t VORLEX_FLDLIMIT = 9492;
inline constexpr uint16_t VORLEX_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t VORLEX_BLOBLIMIT = 9498;
// The text takes the index name first and the table name second, so the raise must set IndexName
// as well as TableName.
inline constexpr uint16_t VORLEX_KEYVIOL = 9729;
inline constexpr uint16_t VORLEX_MINVALERR = 9730;
inline constexpr uint16_t VORLEX_MAXVALERR = 9731;
inline constexpr uint16_t VORLEX_REQDERR = 9732;
inline constexpr uint16_t VORLEX_OUTOFRANGE = 9985;
inline constexpr uint16_t VORLEX_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t VORLEX_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t VORLEX_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t VORLEX_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t VORLEX_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t VORLEX_INVALIDPASSWORD = 10015;
inline constexpr uint16_t VORLEX_INVALIDINDEXNAME = 10022;
// The field number is printed through '%s' from FieldName, so the raiser must pass the number as
// text.
inline constexpr uint16_t VORLEX_INVALIDIDXDESC = 10023;
inline constexpr uint16_t VORLEX_INVALIDKEY = 10026;
inline constexpr uint16_t VORLEX_INDEXEXISTS = 10027;
// Raised by the BLOB block data helpers whenever an offset or length would reach past a block's
// data area.
inline constexpr uint16_t VORLEX_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t VORLEX_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t VORLEX_TABLEOPEN = 10031;
inline constexpr uint16_t VORLEX_INVALIDFIELDNAME = 10038;
// The two filter codes have no message entry and format as "An unknown error occurred".
inline constexpr uint16_t VORLEX_NOSUCHFILTER = 10050;
inline constexpr uint16_t VORLEX_INVALIDFILTER = 10051;
inline constexpr uint16_t VORLEX_LOCKREADLOCK = 10221;
inline constexpr uint16_t VORLEX_LOCKREADUNLOCK = 10222;
inline constexpr uint16_t VORLEX_LOCKWRITELOCK = 10223;
inline constexpr uint16_t VORLEX_LOCKWRITEUNLOCK = 10224;
inline constexpr uint16_t VORLEX_READLOCK = 10225;
inline constexpr uint16_t VORLEX_READUNLOCK = 10226;
inline constexpr uint16_t VORLEX_WRITELOCK = 10227;
inline constexpr uint16_t VORLEX_WRITEUNLOCK = 10228;
inline constexpr uint16_t VORLEX_TRANSLOCK = 10229;
inline constexpr uint16_t VORLEX_TRANSUNLOCK = 10230;
inline constexpr uint16_t VORLEX_LOCKED = 10241;
inline constexpr uint16_t VORLEX_UNLOCKFAILED = 10242;
inline constexpr uint16_t VORLEX_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t VORLEX_RECLOCKFAILED = 10258;
inline constexpr uint16_t VORLEX_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t VORLEX_NOTABLOB = 10753;
inline constexpr uint16_t VORLEX_OSENOENT = 11010;
inline constexpr uint16_t VORLEX_OSEMFILE = 11012;
inline constexpr uint16_t VORLEX_OSEACCES = 11013;
inline constexpr uint16_t VORLEX_OSEBADF = 11014;
// Its text has no placeholders, so no context field shows up in the message even when one is set.
inline constexpr uint16_t VORLEX_OSENOMEM = 11016;
inline constexpr uint16_t VORLEX_OSENODEV = 11023;
inline constexpr uint16_t VORLEX_OSENOTSAM = 11025;
// The only text with a %u placeholder, filled from the OS number that was pending at the raise;
// also returned by ConvertExceptionToCode for every exception that is not an engine error.
inline constexpr uint16_t VORLEX_OSUNKNOWN = 11047;
// None of the VORLEX_REMOTE codes has a message entry, so each formats as "An unknown error
// occurred"; the context fields are still readable from the exception.
inline constexpr uint16_t VORLEX_REMOTECOMMLOST = 11276;
inline constexpr uint16_t VORLEX_REMOTEENCRYPTREQ = 11277;
inline constexpr uint16_t VORLEX_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t VORLEX_REMOTECONNECT = 11280;
inline constexpr uint16_t VORLEX_REMOTENOLOGIN = 11281;
inline constexpr uint16_t VORLEX_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t VORLEX_REMOTEADDRESSBLOCK = 11283;
inline constexpr uint16_t VORLEX_REMOTECALLBACK = 11284;
inline constexpr uint16_t VORLEX_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t VORLEX_REMOTEVERSION = 11286;
inline constexpr uint16_t VORLEX_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t VORLEX_REMOTENOTAUTH = 11288;
inline constexpr uint16_t VORLEX_REMOTENOTADMIN = 11289;
inline constexpr uint16_t VORLEX_REMOTEINVUSER = 11290;
inline constexpr uint16_t VORLEX_REMOTENOUSER = 11291;
inline constexpr uint16_t VORLEX_REMOTEDUPUSER = 11292;
inline constexpr uint16_t VORLEX_REMOTEINVDB = 11293;
inline constexpr uint16_t VORLEX_REMOTENODB = 11294;
inline constexpr uint16_t VORLEX_REMOTEDUPDB = 11295;
inline constexpr uint16_t VORLEX_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t VORLEX_REMOTENODBUSER = 11297;
inline constexpr uint16_t VORLEX_REMOTEDUPDBUSER = 11298;
inline constexpr uint16_t VORLEX_REMOTEINVPROC = 11299;
inline constexpr uint16_t VORLEX_REMOTENOPROC = 11300;
inline constexpr uint16_t VORLEX_REMOTEDUPPROC = 11301;
inline constexpr uint16_t VORLEX_REMOTEINVPROCUSER = 11302;
inline constexpr uint16_t VORLEX_REMOTENOPROCUSER = 11303;
inline constexpr uint16_t VORLEX_REMOTEDUPPROCUSER = 11304;
inline constexpr uint16_t VORLEX_REMOTEINVEVENT = 11305;
inline constexpr uint16_t VORLEX_REMOTENOEVENT = 11306;
inline constexpr uint16_t VORLEX_REMOTEDUPEVENT = 11307;
inline constexpr uint16_t VORLEX_REMOTEINVREQUEST = 11308;
// The import, export, stream and trigger codes also have no message entry.
inline constexpr uint16_t VORLEX_IMPORTERROR = 11309;
inline constexpr uint16_t VORLEX_EXPORTERROR = 11310;
inline constexpr uint16_t VORLEX_LOADSTREAMERROR = 11312;
inline constexpr uint16_t VORLEX_SAVESTREAMERROR = 11313;
inline constexpr uint16_t VORLEX_TRIGGERERROR = 11314;
// The SQL parse and execute codes have no message entry either; any detail has to travel in the
// exception's context fields.
inline constexpr uint16_t VORLEX_SQLPARSE = 11949;
inline constexpr uint16_t VORLEX_SQLEXEC = 11950;
inline constexpr uint16_t VORLEX_OLDVERSION = 12035;
inline constexpr uint16_t VORLEX_BADSIGNATURE = 12036;
inline constexpr uint16_t VORLEX_SEARCHCOLREQD = 12292;
inline constexpr uint16_t VORLEX_TABLEEXISTS = 13060;
// The BLOB compressor raises this with TableName set, but the text has no placeholder, so the name
// is found only through ErrorTableName.
inline constexpr uint16_t VORLEX_COMPRESS = 15001;
// Raised by BLOB decompression for a damaged, truncated or oversized stream; like VORLEX_COMPRESS,
// its text shows no table name.
inline constexpr uint16_t VORLEX_UNCOMPRESS = 15002;
inline constexpr uint16_t VORLEX_CANNOTLOADLDDRV = 15878;

// Upper bound applied by GetErrorString to the text alone, before the "VORLEX Engine Error #
// <code> " prefix is added.
inline constexpr int MAX_ERRORMSGLEN = 254;

}  // namespace vorlex
