#pragma once
// Pieces the console's pages share: the title bar across the top of a page and the silver
// paging bar.
#include <QLabel>
#include <QWidget>

// 21 high, bold lime text on silver, left-aligned.
QLabel* MakeTitleBar(const QString& caption, QWidget* parent);
// A plain panel of a fixed height, silver when asked.
QWidget* MakeBar(int height, bool silver, QWidget* parent);
