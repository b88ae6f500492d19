// The sample's catalogue and its plan of sales: which sales each terminal makes, with their
// lines, payments, voids and exchanges, fixed by the seed.

#include "tools/SampleCatalogue.h"
#include "tools/SampleStore.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace qv::sample {

// The number is padded to four digits, so member 7 becomes M0007.
std::string memberId(int n)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "M%04d", n);
    return buf;
}

// The member card of MEMBER_ID, empty for the member without one.
std::string memberCard(const std::string& id)
{
    // The highest member number is the one without a card; fillErp stores its empty text as a null
    // CARD_ID.
    if (id == memberId(memberCount))
        return {};
    return "C88600" + id.substr(1);
}

// The ids compare as text, which follows number order because they all have seven digits: 4710014
// gives A01, 4710015 gives B01.
std::string category(const SampleProduct& p)
{
    return p.id < "4710015" ? "A01" : "B01";
}

namespace {

// Testing for zero first keeps a switched-off cadence out of the modulo. The offset is reduced as
// well, so a cadence of 3 with offset 5 marks sales 2, 5, 8.
bool hits(int i, int every, int offset)
{
    return every > 0 && i % every == offset % every;
}

std::string twoDigits(int v)
{
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02d", v % 100);
    return buf;
}

std::string timeOfDay(int seconds)
{
    seconds = std::min(seconds, 24 * 3600 - 1);
    return twoDigits(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) + ":" + twoDigits(seconds % 60);
}

} // namespace

// --- catalogue and plan -----------------------------------------------------------------

const std::vector<SampleProduct>& sampleProducts()
{
    // Built once, on the first call; C++ makes other threads wait for that, which matters when
    // fronts are filled in parallel. Planned lines point into this vector, so it must stay
    // unchanged.
    static const std::vector<SampleProduct> products = [] {
        std::vector<SampleProduct> p;
        auto add = [&](std::string id, std::string name, int price, int stdCost, double profit = 0) {
            SampleProduct x;
            x.id = std::move(id);
            x.name = std::move(name);
            x.price = price;
            x.stdCost = stdCost;
            x.avgCost = stdCost + 1;
            x.profitRate = profit;
            p.push_back(std::move(x));
            // The pointer holds until the next add, since push_back may move the elements; set the
            // extra fields before adding another product.
            return &p.back();
        };
        add("4710011", "許氏咖啡", 45, 18);
        add("4710012", "功夫茶", 30, 11);
        add("4710013", "蓋飯便當", 85, 52);
        add("4710014", "鮮奶吐司", 35, 16);
        SampleProduct* tea = add("4710015", "綠茶", 25, 9);
        tea->packBarcode = "4710015006";
        tea->packQty = 6;
        tea->packCost = 60;
        add("4710016", "紅豆麵包", 28, 12);
        SampleProduct* water = add("4710017", "礦泉水", 20, 6);
        water->packBarcode = "4710017024";
        water->packQty = 24;
        water->packCost = 120;
        add("4710018", "茶葉蛋", 10, 0, 30);
        add("4710019", "蘋果汁", 35, 0, 25);
        add("4710020", "關東煮", 40, 21);
        SampleProduct* trial = add("4719901", "新品試賣", 50, 0);
        trial->inErp = false;
        SampleProduct* cookies = add("4719902", "季節限定餅乾", 60, 0);
        cookies->inErp = false;
        return p;
    }();
    return products;
}

int SampleSale::amount() const
{
    int sum = 0;
    for (const SampleLine& l : lines)
        sum += l.amount();
    return sum;
}

std::string machineNo(int terminal)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", terminal);
    return buf;
}

// Sale 15 of terminal 2 is 2000015. The six digits wrap at a million sales.
std::string saleNo(int terminal, int sale)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d%06d", terminal, sale % 1000000);
    return buf;
}

std::vector<SampleSale> planSales(const SampleOptions& o, int terminal)
{
    // fillFront and fillBack each call this function and must get the same plan, so every draw
    // comes from this generator in a fixed order. Adding, removing or moving a roll changes all
    // that follows it.
    std::mt19937 rng(o.seed * 7919u + static_cast<unsigned>(terminal));
    const auto roll = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto& products = sampleProducts();
    const int lineCount = std::clamp(o.linesPerSale, 1, 999);
    const int sales = std::max(o.sales, 0);
    // Spreads the sales over eleven hours from 09:00: 20 sales give 1980 seconds, so sale 2 falls
    // between 09:33:00 and 09:33:09.
    const int step = sales > 0 ? 11 * 3600 / sales : 0;

    // The first lines of the day: a name with a 0x5C trail byte and a quote in its taste,
    // a pack, a product the ERP lacks.
    const SampleProduct* firstPicks[] = {&products[0], &products[4], &products[10]};
    int lineOfDay = 0;
    int cardSales = 0;

    std::vector<SampleSale> plan;
    plan.reserve(static_cast<std::size_t>(sales));
    for (int i = 1; i <= sales; ++i) {
        SampleSale s;
        s.terminal = terminal;
        s.number = i;
        s.saleNo = saleNo(terminal, i);
        s.time = timeOfDay(9 * 3600 + (i - 1) * step + roll(10));
        s.exchange = hits(i, o.exchangeEvery, 4);
        s.voided = hits(i, o.voidEvery, 5);
        s.gift = !s.exchange && hits(i, 6, 1);
        s.costed = hits(i, 5, 3);
        if (s.exchange || hits(i, 4, 2))
            s.member = memberId(1 + roll(memberCount));
        // The return takes the last line, and needs two lines so that the sale also sells
        // something.
        const bool withReturn = !s.exchange && lineCount >= 2 && hits(i, 7, 1);

        // lineOfDay runs on across sales, so with one line per sale the first picks fall in sales
        // 1 to 3.
        for (int k = 1; k <= lineCount; ++k, ++lineOfDay) {
            SampleLine l;
            l.ordNo = k;
            l.product = lineOfDay < 3 ? firstPicks[lineOfDay]
                                      : &products[static_cast<std::size_t>(roll(static_cast<int>(products.size())))];
            l.qty = 1 + roll(3);
            l.unitPrice = l.product->price;
            const bool pack = l.product->packQty > 0 && (lineOfDay == 1 || roll(4) == 0);
            if (withReturn && k == lineCount) {
                l.returned = true;
                l.qty = -(1 + roll(2));
            } else if (pack) {
                l.packQty = l.product->packQty;
                // A pack costs nine tenths of its units, multiplied before dividing: 25 * 6 * 9 /
                // 10 = 135 for the tea.
                l.unitPrice = l.product->price * l.packQty * 9 / 10;
                l.qty = 1;
            }
            if (lineOfDay == 0)
                l.taste = "少糖'去冰";
            else if (l.product->id < "4710013" && roll(3) == 0)
                l.taste = "去冰";
            l.ownTaxKind = roll(5) != 0;
            s.lines.push_back(std::move(l));
        }

        // Needs the finished lines for the amount, and must be set before payable() is read below.
        // The minimum of 100 leaves at least 50 to pay after the roll.
        s.discountRoll = !s.exchange && hits(i, 9, 2) && s.amount() >= 100;
        // At least 2 must be payable so that each of two slips gets an amount above zero.
        if (!s.exchange && hits(i, o.cardEvery, 0) && s.payable() >= 2) {
            s.cards = cardSales < o.twoCardSales ? 2 : 1;
            ++cardSales;
        }
        plan.push_back(std::move(s));
    }
    return plan;
}

} // namespace qv::sample
