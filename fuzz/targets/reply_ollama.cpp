// The Ollama family's reply reader, and what the program does next with the text.

#include "fuzz/ReplyTarget.h"
#include "intelligence/OllamaAdapter.h"

QUILO_FUZZ_TARGET(reply_ollama) { return quilo::fuzz::readReply(&quilo::OllamaAdapter::parseResponse, data, size); }
