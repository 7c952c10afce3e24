#pragma once
#include "pch_core.h"
#include <QWidget>
#include <QPainter>
#include <QColor>
#include <QFont>
