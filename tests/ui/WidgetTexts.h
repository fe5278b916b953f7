// Every text a window shows or tells assistive technology: labels, buttons, placeholders,
// accessible names and descriptions, tooltips and the window title.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <string>
#include <vector>

namespace nocturo::test {

inline std::vector<std::string> widgetTexts(const QWidget& root) {
    std::vector<std::string> texts;
    const auto add = [&](const QString& text) {
        if (!text.isEmpty())
            texts.push_back(text.toStdString());
    };
    add(root.windowTitle());
    std::vector<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>()) widgets.push_back(child);
    for (const QWidget* widget : widgets) {
        add(widget->accessibleName());
        add(widget->accessibleDescription());
        add(widget->toolTip());
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            add(label->text());
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            add(button->text());
        if (const auto* field = qobject_cast<const QLineEdit*>(widget))
            add(field->placeholderText());
    }
    return texts;
}

}  // namespace nocturo::test
