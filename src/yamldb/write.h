#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "yamldb/records.h"

// The whole document holding c, byte for byte; it depends on c alone. Room
// for at least sizeHint bytes (say, the size of the text c was read from) is
// reserved up front, so that the document is not copied as it grows.
std::string render(const contents& c, std::size_t sizeHint = 0);

// Takes the document piece by piece, in order; returns false to stop.
using pieceSink = std::function<bool(std::string_view)>;

// The same document as render, handed to sink in pieces of about a megabyte
// instead of kept whole. Stops early when sink returns false; true when
// sink took the whole document.
bool renderInPieces(const contents& c, const pieceSink& sink);
