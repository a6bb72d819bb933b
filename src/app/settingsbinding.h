#pragma once
// Two-way bindings between a control and one setting of the model: the control's change sets the
// model, the model's change sets the control. The model signals only a real change, and a control
// only a real change of its own, so a binding never echoes.

#include "settings/settingsmodel.h"

#include <QAbstractSlider>
#include <QAbstractButton>

template <typename Slider>
void bindValue(Slider* slider, SettingsModel* model, int (SettingsModel::*get)() const,
    void (SettingsModel::*set)(int), void (SettingsModel::*changed)(int))
{
    slider->setValue((model->*get)());
    QObject::connect(slider, &QAbstractSlider::valueChanged, model, set);
    QObject::connect(model, changed, slider, &QAbstractSlider::setValue);
}

template <typename Button>
void bindChecked(Button* button, SettingsModel* model, bool (SettingsModel::*get)() const,
    void (SettingsModel::*set)(bool), void (SettingsModel::*changed)(bool))
{
    button->setChecked((model->*get)());
    QObject::connect(button, &QAbstractButton::toggled, model, set);
    QObject::connect(model, changed, button, &QAbstractButton::setChecked);
}
