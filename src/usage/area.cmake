tallyfern_area(usage DEPENDS model platform log storage pricing TESTS usage)
