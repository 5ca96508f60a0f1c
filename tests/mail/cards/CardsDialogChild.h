#pragma once

#include <QtCore/QLatin1String>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

// A named control of a dialog under test; a missing one fails the test.
template <typename T> T* Find(QWidget& dialog, const char* name)
{
    T* widget = dialog.findChild<T*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}
