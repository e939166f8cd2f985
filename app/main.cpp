// Quillorama: a painting program for pen tablets.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("Quillorama");
  QLabel label("Quillorama");
  label.resize(320, 120);
  label.show();
  return app.exec();
}
