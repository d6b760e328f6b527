#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

// Commands and time limits in the words of an error text.
namespace platform {

// A command as a user may recognise it in an error text: the program and its arguments joined
// by blanks, an argument that is empty or holds white space in double quotes, and a long one (a
// script text) cut short with "...".
QString describeCommand(const QString &program, const QStringList &args);

// A time limit in words: "N minutes" for whole minutes from five minutes on, else "N seconds"
// (a fraction where there is one).
QString describeLimit(std::chrono::milliseconds limit);

} // namespace platform
