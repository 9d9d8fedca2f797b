/*
 * Builds the text printed on standard output at start-up: a fixed block of logo art, then a
 * version line and a short note on where to find the running program.
 */
#include "app/banner.h"

#include <fmt/format.h>

namespace tarvo::app {

// The art ends with two spaces and no line break. The version line that startupText appends
// therefore starts on the art's last line, and with the format's own space the name begins in the
// third column.
const char* const kBannerArt =
    "\n"
    "+--------------------------------------------------------------------------------------------------------------------+\n"
    "                                                                                                                      \n"
    "                  ##############       ######       ############     ##          ##     ##########                    \n"
    "                        ##           ##      ##     ##          ##   ##          ##   ##          ##                  \n"
    "                        ##         ##          ##   ##          ##   ##          ##   ##          ##                  \n"
    "                        ##         ##############   ############       ##      ##     ##          ##                  \n"
    "                        ##         ##          ##   ##      ##         ##      ##     ##          ##                  \n"
    "                        ##         ##          ##   ##        ##         ##  ##       ##          ##                  \n"
    "                        ##         ##          ##   ##          ##         ##           ##########                    \n"
    "                                                                                                                      \n"
    "                                       -+- -+- -+- -+- -+- -+- -+- -+- -+- -+-                                        \n"
    "                                                                                                                      \n"
    "+--------------------------------------------------------------------------------------------------------------------+\n"
    "  ";

std::string startupText(std::string_view version) {
  // The version is inserted verbatim after "v". The text ends with an empty line, so log lines
  // written after it stand apart from the note.
  return fmt::format(
      "{} Tarvo Desktop v{}\n\n"
      " Tarvo is running in your system tray (menu bar).\n"
      " Look for the Tarvo icon in the top-right of your screen.\n"
      "\n",
      kBannerArt, version);
}

}  // namespace tarvo::app
