/*
 * Holds the one shared sender of `changed`, created on first use.
 */
#include "app/database_controller/reading_list_operations.h"

ReadingListOperations& ReadingListOperations::instance()
{
    static ReadingListOperations operations;
    return operations;
}
