tallyfern_area(providers/antigravity LAYER vendors DEPENDS model platform log providers
               TESTS antigravity)
