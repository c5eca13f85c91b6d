// The OpenAI family's reply reader, and what the program does next with the text.

#include "fuzz/ReplyTarget.h"
#include "intelligence/OpenAIAdapter.h"

QUILO_FUZZ_TARGET(reply_openai) { return quilo::fuzz::readReply(&quilo::OpenAIAdapter::parseResponse, data, size); }
