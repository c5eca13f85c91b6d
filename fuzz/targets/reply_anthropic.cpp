// The Anthropic family's reply reader, and what the program does next with the text.

#include "fuzz/ReplyTarget.h"
#include "intelligence/AnthropicAdapter.h"

QUILO_FUZZ_TARGET(reply_anthropic)
{
    return quilo::fuzz::readReply(&quilo::AnthropicAdapter::parseResponse, data, size);
}
