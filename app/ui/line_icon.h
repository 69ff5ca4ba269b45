#pragma once

#include <QIcon>

#include <functional>

class QPainter;

// A black line icon on a 24-unit grid, drawn at twice its size so high-density rows stay
// sharp. `draw` gets the painter with the grid's round pen and no brush, and one unit's size.
QIcon lineIcon(int size, const std::function<void(QPainter& painter, double unit)>& draw);
