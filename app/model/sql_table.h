#pragma once

#include <QHash>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// The rows of a query by column place: the names once, then the values row after row.
// A listing of thousands of rows costs a fraction of a map a row this way.
struct SqlTable {
    QStringList columns;
    QVariantList values; // rowCount() rows of columns.size() values

    qsizetype rowCount() const { return columns.isEmpty() ? 0 : values.size() / columns.size(); }
    // The place of a column, -1 when there is none; a repeated name gives its last place,
    // as a row map keeps the last value.
    int column(const QString& name) const { return places_.value(name, -1); }
    const QVariant& value(qsizetype row, int column) const { return values[row * columns.size() + column]; }
    // The value of the named column, null when there is no such column.
    QVariant value(qsizetype row, const QString& name) const
    {
        const int place = column(name);
        return place < 0 ? QVariant() : value(row, place);
    }
    void setColumns(QStringList names)
    {
        columns = std::move(names);
        places_.clear();
        for (int c = 0; c < columns.size(); ++c) {
            places_.insert(columns[c], c);
        }
    }

private:
    QHash<QString, int> places_;
};
