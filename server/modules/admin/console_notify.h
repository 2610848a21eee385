#pragma once
// Telling the server console that [FILE] of systemParam.ini changed (window message 1224), so that
// it starts, restarts or stops the file depot.

namespace admin {

// Finds the console's window (class "TMainForm", caption language text 502 of the language named
// by server.ini [MAIN] LanguageID) and sends it message 1224. False when no console window was
// found or it did not take the message within a few seconds.
bool notifyConsoleFileSettings();

}  // namespace admin
