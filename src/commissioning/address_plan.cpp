/*
 * Finds the lowest free sensor address by counting up within the model's range; a lower start is
 * raised to it.
 */
#include "commissioning/address_plan.h"

#include "model/register_map.h"

namespace commissioning {

int NextFreeAddress(int first, int factoryAddress, const QSet<int>& taken)
{
    for (int address = std::max(first, model::kLowestAddress); address <= model::kHighestAddress; ++address)
        if (address != factoryAddress && !taken.contains(address))
            return address;
    return 0;
}

}  // namespace commissioning
