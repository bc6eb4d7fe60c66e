#include <cmath>

#include "bounds/bounds.h"

double rho_table[rho_rows][rho_terms];

// rho = 1 on [0, 1). Beyond, each row follows from the two before it through
// rho(u) = (1/u) * integral of rho over [u - 1, u] (the constant term) and
// u rho'(u) = -rho(u - 1), whose k-th derivative gives the recurrence of the other terms.
void build_rho_table()
{
    double half_integral[rho_terms];  // integral of t^k over [0, 1/2]
    for (int k = 0; k < rho_terms; k++) half_integral[k] = std::pow(0.5, k + 1) / (k + 1);

    for (int b = 0; b < 2; b++) {
        rho_table[b][0] = 1;
        for (int k = 1; k < rho_terms; k++) rho_table[b][k] = 0;
    }
    for (int b = 2; b < rho_rows; b++) {
        double a = -2.0 / b;
        double sum = 0;
        for (int k = 0; k < rho_terms; k++) sum += half_integral[k] * (rho_table[b - 1][k] + rho_table[b - 2][k]);
        rho_table[b][0] = -a * sum;
        rho_table[b][1] = a * rho_table[b - 2][0];
        for (int k = 2; k < rho_terms; k++)
            rho_table[b][k] = ((k - 1) * rho_table[b][k - 1] + rho_table[b - 2][k - 1]) * (a / k);
    }
}

double dickman_rho(double x)
{
    double u = 1 / x;
    float u_single = static_cast<float>(u);
    if (u_single > 1000) return 0;
    if (u_single < 0) return 1;
    int b = static_cast<int>(std::floor(2.0f * u_single));
    if (b > rho_rows - 1) return 0;
    double t = u - b / 2.0;
    double sum = 0;
    for (int k = rho_terms - 1; k >= 0; k--) sum = sum * t + rho_table[b][k];
    return sum;
}
