#pragma once
// The program's start-up, in its order: splash shown and painted; Form1,
// Form2 and Form3 created hidden; hint settings and the help file; the
// counted wait; the splash held until about a second has passed; splash
// freed. main() then runs the message loop.
class QApplication;
class QWidget;

// Creates Form1, Form2 and Form3, in this order, hidden.
void CreateForms();
// Frees them, in the reverse order.
void DestroyForms();
// Hints enabled, background aqua, shown after 1000 ms.
void ApplyHintSettings(QApplication& app);
// The counted wait: an empty inner loop of passes, repeated passes times by
// the outer loop, both counting down to zero. The counters are volatile so
// that the loops are executed, not optimised away.
void CountedWait(int passes);
// Shows the splash and paints it: waits (handling no user input) until the
// window system has exposed the window, at most timeoutMs, then draws it
// and hands the picture to the window system.
void ShowSplash(QWidget& splash, int timeoutMs = 2000);
// Steps 2 to 7: everything before the message loop, the help file name
// included. The splash is painted before the windows are created and stays
// until they are, and at least minimumSplashMs after it was painted.
void StartUp(QApplication& app, int waitPasses = 8001, int minimumSplashMs = 1000);
