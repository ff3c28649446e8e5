#pragma once
// A status label that never widens its window: it asks for no width of its
// own, a text longer than the room it gets is drawn cut with "…" (each line
// on its own), and the whole text is then its tooltip. text() stays the
// whole text.
#include <QLabel>
#include <QString>

namespace gui {

class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent);

  void set_full_text(const QString& text);
  void clear_text() { set_full_text(QString()); }
  // Whether the text is drawn cut at the present width.
  bool is_elided() const;

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void update_tooltip();
};

}  // namespace gui
