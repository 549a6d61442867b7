// What writing a deck back changes in a file that is not in recall's own
// form (edited by hand): said before such a file is rewritten.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What turning before (the text of a deck) into after (its rendering in
// the written form) changes, one line each as "SHOWN:LINE: what", the line
// being the first of before it concerns: comment lines and empty lines
// dropped, lines written in another form (quoting, indentation, the
// cadence steps' text), and entries put in another order. Empty when
// before is after.
std::vector<std::string> rewriteChanges(std::string_view before,
                                        std::string_view after,
                                        const std::string& shown);
