// TForm2: the modal confirmation dialog of the firmware update. Created hidden
// at start-up as Form2; its contents come with the update procedure.
#pragma once

#include <QDialog>

namespace servoprog {

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);
};

}  // namespace servoprog
