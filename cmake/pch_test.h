#pragma once
#include "pch_core.h"
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
// Many tests include the whole module header (all of Qt Core with it), and
// the support headers bring coroutines and futures: parsed once here rather
// than in every test.
#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QtTest>
#include <random>
