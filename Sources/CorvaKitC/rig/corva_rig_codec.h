// corva_rig_codec: the rig file — one compact JSON text per audio device holding a rig document.
// The encoder writes a document in a fixed member order; the decoder reads any JSON text of at
// most 1 MiB that declares the rig format, repairs or defaults what it cannot use (remembering
// the first problem as a message) and keeps every member it does not understand verbatim so that
// it is written back. Any thread may call it; it owns nothing beyond the texts it gives the document.
#pragma once

#include <cstdint>

#include "corva_json.h"
#include "corva_rig_model.h"

// The format name every rig file declares in its "format" member.
inline constexpr char kCorvaRigFormatName[] = "pennfold.rig";
// The largest text the decoder reads.
constexpr uint64_t kCorvaRigMaxFileBytes = 1048576;

// Results of corva_rig_decode.
enum : int {
  CORVA_RIG_DECODED = 0,       // read cleanly
  CORVA_RIG_REPAIRED = 1,      // read, with repairs or defaults (the message holds the first)
  CORVA_RIG_READ_ONLY = 2,     // read, but written by a newer format: the document is read-only
  CORVA_RIG_NOT_A_RIG = 3,     // JSON, but not a rig file; the document stays reset
  CORVA_RIG_NOT_READABLE = 4,  // not JSON, too big, or no document; the document stays reset
  CORVA_RIG_NO_MEMORY = 5,     // memory ran out keeping texts; fixed fields kept, no kept texts
};

// Writes the document as compact JSON. Returns the length of the whole text; the text (with its
// terminating zero) is in out only when the length is below size, otherwise out holds an empty
// text and the caller retries with length + 1 bytes. A null document gives an empty text and 0.
uint64_t corva_rig_encode(const CorvaRigDoc* doc, char* out, uint64_t size);

// Resets doc and fills it from text[0, len) (a null text counts as empty). msg (may be null)
// is emptied first and then receives the first problem found or the error. Returns one of the
// codes above; the document is always sanitised when it was filled.
int corva_rig_decode(const char* text, uint64_t len, CorvaRigDoc* doc, char* msg, int32_t msg_size);

