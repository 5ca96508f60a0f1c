#pragma once

class QWidget;

// Draws a ring just outside the widget while the keyboard focus is in it (or
// in what it holds), for controls whose style shows no focus of their own.
// The ring lives as long as the widget; a second call changes nothing.
void ShowFocusRing(QWidget* widget);
