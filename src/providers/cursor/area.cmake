tallyfern_area(providers/cursor DEPENDS model platform log net storage pricing usage providers
               TESTS cursor)
