// The Gemini family's reply reader, and what the program does next with the text.

#include "fuzz/ReplyTarget.h"
#include "intelligence/GeminiAdapter.h"

QUILO_FUZZ_TARGET(reply_gemini) { return quilo::fuzz::readReply(&quilo::GeminiAdapter::parseResponse, data, size); }
