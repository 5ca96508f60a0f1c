#pragma once

class QWidget;

// Ends every window of the program the way its close box ends it, the main
// window last: each keeps what its own close keeps (a compose window its
// draft), and the program ends once the last one has gone. Used when the
// session asks the program to end (SIGTERM, SIGINT).
void CloseWindowsForTermination(QWidget* mainWindow);
