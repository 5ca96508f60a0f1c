#pragma once

#include <QtCore/QPoint>
#include <QtCore/QSize>

#include <functional>
#include <memory>

class QPainter;

// The clocks the week and month layouts draw in place of start and end
// times. This class draws a plain clock with the hands where the time puts
// them; an application derives its own glyphs. The planner makes one for
// its device pixel ratio, initialises it, and draws nothing when that fails.
class CPlannerClockGlyphs
{
public:
    virtual ~CPlannerClockGlyphs();

    // Prepares the glyphs for the ratio of device pixels to logical ones;
    // false when they cannot be made.
    virtual bool Initialize(qreal devicePixelRatio);
    bool IsInitialized() const { return m_initialized; }
    // The size of one glyph in logical pixels.
    virtual QSize GlyphSize() const;
    // Draws the clock of a time of day given in minutes (0..1439).
    virtual void Draw(QPainter& painter, const QPoint& topLeft, int minuteOfDay) const;

protected:
    void SetInitialized(bool initialized) { m_initialized = initialized; }

private:
    bool m_initialized = false;
};

using PlannerClockGlyphsFactory = std::function<std::unique_ptr<CPlannerClockGlyphs>()>;
