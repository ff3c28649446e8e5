/*
 * Holds the guide text HelpDialog shows; the header's extern gives it external linkage.
 */
#include "gui/help_dialog.hpp"

namespace gui {

const std::string_view HELP_TEXT = "■ 이 프로그램은 무엇을 하나요\n";

}  // namespace gui
