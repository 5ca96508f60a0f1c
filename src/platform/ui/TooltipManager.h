#pragma once

// Which control shows the tooltips of a kind, and how wide a tip may grow
// before its text wraps. Set at start-up and whenever the planner's tooltip
// option changes; the tip controls read it when they show a tip.
enum TooltipType : int {
    kTooltipTypeAll = 0,
    kTooltipTypePlanner = 256, // the planner's appointment tips
};

enum class TooltipControl {
    Standard,           // the usual tip
    Screentip,          // the ribbon screentip (text and, in the ribbon, a picture)
    PlannerAppointment, // the planner's appointment card
};

// The width, in pixels, past which a tip wraps its text; 0 or less: never.
void SetMaxTooltipWidth(int pixels);
int MaxTooltipWidth();

// The control for the kind of tip. A kind never registered uses the control
// of every tip (kTooltipTypeAll), and that one is Standard until registered.
// Returns true: the registration always takes.
bool SetTooltipControl(int type, TooltipControl control);
TooltipControl GetTooltipControl(int type);
// Forgets every registration and the width (tests).
void ResetTooltipRegistrations();
