#pragma once
// An address the program asks the browser to open, shown as well: read-only,
// selectable, with a button that copies it. On a desktop without a browser
// (or one that a company locks down) the opening does nothing visible, and
// this row is how the user gets to the page. Window thread only.
#include <QWidget>
#include <string>
#include <string_view>

class QLineEdit;
class QPushButton;

namespace gui {

inline constexpr std::string_view kCopyAddressButton = "주소 복사";
inline constexpr std::string_view kAddressCopied = "복사됨";

class LinkAddress : public QWidget {
 public:
  explicit LinkAddress(QWidget* parent, const std::string& address = {});

  void set_address(const std::string& address);
  QLineEdit* address_field() const { return address_; }
  QPushButton* copy_button() const { return copy_; }

 private:
  QLineEdit* address_ = nullptr;
  QPushButton* copy_ = nullptr;
};

}  // namespace gui
