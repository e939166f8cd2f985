// An allocation that fails inside a window's handler (a huge picture, a
// damaged stored size, a machine out of memory) must not end the program
// with everything the user has not saved: the application catches it where
// Qt hands out events and tells the user, and the program goes on with what
// it holds.
#pragma once
#include <QApplication>
#include <functional>

// Runs `deliver`; a std::bad_alloc (or a length_error from a container asked
// for an absurd size) thrown by it is caught and `report` is called once the
// event loop is free again. Returns what `deliver` returned, false after a
// failure.
bool DeliverGuarded(const std::function<bool()>& deliver, const std::function<void()>& report);

// The notice in the language the program shows.
QString OutOfMemoryText();

class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void Report();
  bool reporting_ = false;
};
