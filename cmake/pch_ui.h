#pragma once
#include "pch_core.h"
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QWidget>
