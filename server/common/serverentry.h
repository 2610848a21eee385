#pragma once
// The entry of a server program whose main window is a ServiceWindow (hub, cpegate).
#include <functional>
#include <memory>

class ServiceWindow;

// runServerProcess with a run hook that creates the application (icon ../images/16X16/default.ico)
// and the form that makeForm returns, shows it when asked and runs the message loop. SIGTERM and
// SIGINT stop the service as the window's Close would, then end the loop. Returns 0.
int runServiceWindowProgram(int argc, char** argv, unsigned startResultMessage,
                            const std::function<std::unique_ptr<ServiceWindow>()>& makeForm);
