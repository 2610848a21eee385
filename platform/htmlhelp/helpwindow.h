#pragma once
// The help window: a help book is the folder help/<book base name>/ of HTML pages, and a topic
// names a page inside it. One window for the program, reused for every topic, owned by none of
// the program's windows, except while a modal form is in front: then it is that form's own.
#include <QRect>
#include <string>

#include "platform/htmlhelp/helpindex.h"

// The page of `topic` in the book `bookName` (for example "client_help_enu.chm"):
// "<help folder>/<book base name>/<topic>".
std::string HelpPagePath(const std::string& bookName, const std::string& topic);

// Whether `topic` stays inside its book: not empty, no "..", not starting with "/" or "\".
bool HelpTopicInsideBook(const std::string& topic);

// Shows the topic's page in the help window. Returns the page shown, or the empty text when the
// topic was refused (it would leave the help folder).
std::string ShowHelpTopic(const std::string& bookName, const std::string& topic);

// Opens the topic that `index` gives for `key`; nothing when the key has none. Returns the page
// shown or the empty text.
std::string ShowFormHelp(const std::string& key, const HelpIndex& index, const std::string& bookName);

// The page the help window shows now, the empty text when it is closed (tests, screens).
std::string ShownHelpPage();

// Where a window whose frame would be `frame` goes so that it lies within `available` (a screen's
// room without its panels): moved in, and made smaller only where it is larger than the room.
QRect FitWindowFrame(const QRect& frame, const QRect& available);
