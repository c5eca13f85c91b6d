// The Bedrock family's reply reader, and what the program does next with the text.

#include "fuzz/ReplyTarget.h"
#include "intelligence/BedrockAdapter.h"

QUILO_FUZZ_TARGET(reply_bedrock) { return quilo::fuzz::readReply(&quilo::BedrockAdapter::parseResponse, data, size); }
