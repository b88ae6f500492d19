/*
 * Works out a line's costs per unit by arithmetic on rows already read. lineCosts repeats the
 * costFromPack test, so a pack row given for a line that fails it is ignored.
 */
#include "post/LineCosts.h"

#include "db/NumberText.h"

namespace qv::post {

bool costFromPack(const FieldSource& line, const FieldSource& product)
{
    return db::wholeNumberOr(product.text("DEF_PROFIT"), 0) == 0 && line.value("PAK_QTY").toInt() > 1;
}

LineCosts lineCosts(const FieldSource& line, const FieldSource& product, const FieldSource* pack)
{
    const std::string profit = product.text("DEF_PROFIT");
    if (db::wholeNumberOr(profit, 0) != 0) {
        // A U_PRICE of 200 with a DEF_PROFIT of 30 gives 200 * 70 / 100 = 140.
        const double cost = line.value("U_PRICE").toDouble() * (100 - db::decimalOr(profit, 0)) / 100;
        return {cost, cost};
    }
    LineCosts out;
    out.average = product.value("AVG_COST").toDouble();
    // A pack row whose SAL_BARCODE is null counts as no pack.
    if (!costFromPack(line, product) || !pack || pack->value("SAL_BARCODE").isNull() ||
        pack->value("STD_COST").toDouble() == 0) {
        out.standard = product.value("STD_COST").toDouble();
        return out;
    }
    const double units = pack->value("PACK_QTY").toDouble();
    if (units == 0)
        throw PackWithoutUnits(line.text("V_BAR_CODE"));
    // A STD_COST of 120 over 12 units gives 10.
    out.standard = pack->value("STD_COST").toDouble() / units;
    return out;
}

} // namespace qv::post
