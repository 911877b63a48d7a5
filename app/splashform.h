#pragma once
// TSplashForm: the borderless window shown during start-up. Its picture is
// drawn by the program: 305 x 105 pixels in 256 colours.
#include "panel.h"

#include <QImage>
#include <QLabel>
#include <QWidget>

class TSplashForm : public QWidget {
public:
    static constexpr int kClientWidth = 322;
    static constexpr int kClientHeight = 121;

    TSplashForm();

    void FormCreate();

    TPanel* Panel1;
    QLabel* Image1;
};

// The splash picture.
QImage SplashPicture();

extern TSplashForm* SplashForm;
