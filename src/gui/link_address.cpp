/*
 * Puts a read-only address field beside a button that copies its text to the clipboard and then
 * says so. The constructor fills the row through set_address(), which also resets the button's
 * label for each new address.
 */
#include "gui/link_address.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "gui/look.hpp"

namespace gui {

LinkAddress::LinkAddress(QWidget* parent, const std::string& address) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  address_ = new QLineEdit(this);
  address_->setReadOnly(true);  // selectable, not editable
  copy_ = new QPushButton(qt_text(kCopyAddressButton), this);
  copy_->setAutoDefault(false);
  row->addWidget(address_, 1);
  row->addWidget(copy_);
  connect(copy_, &QPushButton::clicked, this, [this] {
    QGuiApplication::clipboard()->setText(address_->text());
    address_->selectAll();
    copy_->setText(qt_text(kAddressCopied));
  });
  // Must come after both children exist, since set_address() writes to them.
  set_address(address);
}

void LinkAddress::set_address(const std::string& address) {
  address_->setText(qt_text(address));
  // Shows the beginning of an address too long for the field, not its end.
  address_->setCursorPosition(0);
  address_->setToolTip(qt_text(address));
  copy_->setText(qt_text(kCopyAddressButton));
}

}  // namespace gui
